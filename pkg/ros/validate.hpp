// Checking a ROS document against the standard vocabulary, and turning it
// into the ROS section of a ledger evidence bundle. Both only read the
// document, keep no state and never fail.
#pragma once

#include <string>
#include <vector>

#include "pkg/ros/document.hpp"
#include "platform/clock/clock.hpp"

namespace ostrel::ros {

struct ValidationError {
  std::string field{};  // path of the offending value, "queryTypes[2].riskLevel"
  std::string message{};
  template <class V>
  void visit(V& v) {
    v("field", field);
    v("message", message);
  }
};

struct ROSCoverage {
  std::int64_t queryTypesCovered = 0;     // enabled query types (duplicates and unknown types included)
  std::int64_t queryTypesTotal = 0;       // AllQueryTypes.size()
  std::int64_t retrievalMethodsUsed = 0;  // distinct path methods (unknown and empty ones included)
  std::int64_t riskControlsActive = 0;    // enabled risk controls (non-standard names included)
  std::int64_t riskControlsTotal = 0;     // AllRiskControls.size()
  List<std::string> complianceFrameworks{};  // null when none
  double overallPercent = 0;                 // unrounded, uncapped
  template <class V>
  void visit(V& v) {
    v("queryTypesCovered", queryTypesCovered);
    v("queryTypesTotal", queryTypesTotal);
    v("retrievalMethodsUsed", retrievalMethodsUsed);
    v("riskControlsActive", riskControlsActive);
    v("riskControlsTotal", riskControlsTotal);
    v("complianceFrameworks", complianceFrameworks);
    v("overallPercent", overallPercent);
  }
};

struct ValidationResult {
  bool valid = true;  // no error recorded; warnings do not count
  std::vector<ValidationError> errors{};  // in the order found; omitted when empty
  std::vector<std::string> warnings{};    // in the order found; omitted when empty
  ROSCoverage coverage{};

  void addError(std::string field, std::string message);
  void addWarning(std::string message);

  template <class V>
  void visit(V& v) {
    v("valid", valid);
    v("errors", errors, kOmitEmpty);
    v("warnings", warnings, kOmitEmpty);
    v("coverage", coverage);
  }
};

// The section (keys in ascending order, snake_case) under "tlb-ros-v1".
struct ExportResult {
  platform::json::Value tlbSection{};
  std::string format{};     // "tlb-ros-v1"
  std::string generated{};  // RFC 3339 in UTC, to the second
  template <class V>
  void visit(V& v) {
    v("tlbSection", tlbSection);
    v("format", format);
    v("generated", generated);
  }
};

inline constexpr std::string_view ExportFormat = "tlb-ros-v1";

// Errors, warnings and coverage of `doc`. The supported frameworks, in this
// order: "NIST AI RMF" (5 or more enabled query types), "EU AI Act" (3 or
// more active controls), "ISO 42001" (7 and 4), "SOC 2 Type II" (3 or more
// methods and 2 or more controls).
ValidationResult Validate(const ROSDocument& doc);

// The bundle section of `doc` as it stands (not validated first), stamped
// with `now`.
ExportResult Export(const ROSDocument& doc, platform::TimePoint now);

platform::json::Value toJson(const ValidationResult& result);
platform::json::Value toJson(const ExportResult& result);

}  // namespace ostrel::ros
