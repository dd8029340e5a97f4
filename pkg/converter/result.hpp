// The outcome of a Dockerfile conversion: the manifest with a report on how
// faithfully it carries the Dockerfile over, and the error a conversion can
// stop with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "sdk/shared/manifest.hpp"

namespace ostrel::converter {

// A text that is either fixed, a view of static storage that costs no copy
// however many records carry it, or built, and then owned.
class Text {
 public:
  Text() = default;
  // A fixed text: a string literal.
  template <std::size_t N>
  constexpr Text(const char (&fixed)[N]) : fixed_(fixed, N - 1) {}
  static Text built(std::string text) {
    Text t;
    t.owned_ = std::move(text);
    return t;
  }

  std::string_view view() const { return owned_.empty() ? fixed_ : std::string_view(owned_); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  std::string_view fixed_;
  std::string owned_;
};

// The fixed texts of a result (keywords, levels, explanations) are views of
// static storage: a Dockerfile of many instructions costs one small record
// per instruction, not a copy of its explanation.
struct Warning {
  std::string_view level;  // "warning" or "info"
  std::int64_t line = 0;   // omitted when 0
  Text message;
  std::string context;  // the instruction's argument text; omitted when empty
};

struct Annotation {
  std::int64_t line = 0;
  std::string_view instruction;  // the upper-case keyword
  Text mapping;                  // where the instruction went
  std::string_view explanation;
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

// Takes the text written so far and returns whether to go on; see appendJson.
using Drain = std::function<bool(std::string& text)>;
// The most bytes appendJson collects before it calls its drain.
inline constexpr std::size_t kDrainBytes = 64 << 10;

// Appends the encoding of toJson(result) to `out`, the same bytes, without
// building the value tree. With a `drain`, it is called between list entries
// whenever `out` holds kDrainBytes or more: it may hand the text on and clear
// it, so that a large reply is sent in pieces instead of held whole; when it
// returns false, appendJson stops at once and returns false.
bool appendJson(std::string& out, const ConversionResult& result, const Drain& drain = {});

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
