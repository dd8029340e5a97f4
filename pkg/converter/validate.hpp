// The structural check of a manifest in a validation request body
// ({"manifest": {...}}, the member name matched ignoring case). The body is
// walked once as a stream of JSON events; only the facts that the checks need
// are kept (per member: its kind, whether a text is blank or says "vm",
// whether a list has elements; the maturity label), so no tree of the
// manifest is ever built. Within one object the last occurrence of a repeated
// key wins, as it would in a decoded map. No signature is verified.
//
//   ManifestValidator v;
//   feed the body's first JSON value to v.events();
//   ManifestCheck check = v.result();
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::converter {

// The largest validation request body read.
inline constexpr std::size_t MaxValidateBody = 32 << 20;  // 32 MiB

enum class ManifestVerdict {
  valid,          // the manifest is an object: the findings below apply
  bodyNotObject,  // the body is neither an object nor null
  empty,          // no manifest member, or a null one
  notObject,      // the manifest is a list, text, number or boolean
};

struct ManifestCheck {
  ManifestVerdict verdict = ManifestVerdict::empty;
  bool isSigned = false;  // `signatures` is a list with at least one element
  bool isVM = false;      // a workload type or mode says "vm" (ignoring case and blanks)
  std::string maturity;   // the maturity annotation when it is a text, else ""
  std::vector<std::string> warnings;  // what a complete manifest would also carry, in a fixed order
};

class ManifestValidator {
 public:
  ManifestValidator();
  ~ManifestValidator();
  ManifestValidator(const ManifestValidator&) = delete;
  ManifestValidator& operator=(const ManifestValidator&) = delete;

  // Receives the events of the body's first JSON value.
  nlohmann::json_sax<nlohmann::json>& events();
  // The check of what the events described.
  ManifestCheck result() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::converter
