// The outcome of a Dockerfile conversion: the manifest with a report on how
// faithfully it carries the Dockerfile over, and the error a conversion can
// stop with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "sdk/shared/manifest.hpp"

namespace ostrel::converter {

struct Warning {
  std::string level;      // "warning" or "info"
  std::int64_t line = 0;  // omitted when 0
  std::string message;
  std::string context;  // the instruction's argument text; omitted when empty
};

struct Annotation {
  std::int64_t line = 0;
  std::string instruction;  // the upper-case keyword
  std::string mapping;      // where the instruction went
  std::string explanation;
};

struct StageInfo {
  std::int64_t index = 0;
  std::string name;
  std::string base_image;
  bool is_final = false;
};

struct ConversionStats {  // the first four count instructions of the final stage
  std::int64_t total_instructions = 0;
  std::int64_t mapped_cleanly = 0;
  std::int64_t mapped_with_warning = 0;
  std::int64_t skipped = 0;
  std::int64_t stage_count = 0;
};

struct ConversionResult {
  sdk::shared::JorvainerManifest manifest;
  std::int64_t confidence = 0;          // 0 to 100
  std::vector<Warning> warnings;        // in the order raised; null when none
  std::vector<Annotation> annotations;  // in instruction order; null when none
  std::vector<StageInfo> stages;
  ConversionStats stats;
};

// Record-ordered JSON of a result; every member is written.
platform::json::Value toJson(const ConversionResult& result);

inline constexpr const char* kCodeEmptyDockerfile = "EMPTY_DOCKERFILE";
inline constexpr const char* kCodeParseError = "PARSE_ERROR";

struct ConversionError {
  std::string code;
  std::string message;
  std::int64_t line = 0;  // omitted when 0

  // "<code>: <message>", or "<code> (line <n>): <message>" when line > 0.
  std::string text() const;
};

platform::json::Value toJson(const ConversionError& error);

}  // namespace ostrel::converter
