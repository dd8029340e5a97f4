// Instruction mapper: turns the final build stage into a format 2.0 manifest
// and reports, per instruction, where it went (annotations), what could not be
// carried over (warnings), and a confidence score. Earlier stages are
// build-time only: they are listed, never mapped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/converter/parser.hpp"
#include "pkg/converter/result.hpp"

namespace ostrel::converter {

class Mapper {
 public:
  // `stages` must hold at least one stage. The argument table is kept but
  // never consulted: build arguments are not substituted.
  Mapper(StageList stages, ArgTable globalArgs);

  // Builds the result; the mapper serves one call.
  ConversionResult Map();

 private:
  void mapInstruction(const Instruction& in);
  void mapFrom(const Instruction& in);
  void mapArg(const Instruction& in);
  void mapRun(const Instruction& in);
  void mapCmd(const Instruction& in);
  void mapEntrypoint(const Instruction& in);
  void mapEnv(const Instruction& in);
  void mapWorkdir(const Instruction& in);
  void mapUser(const Instruction& in);
  void mapCopy(const Instruction& in);
  void mapExpose(const Instruction& in);
  void mapHealthcheck(const Instruction& in);
  void mapLabel(const Instruction& in);
  void mapMaintainer(const Instruction& in);
  void mapStopSignal(const Instruction& in);
  void mapVolume(const Instruction& in);
  void mapShell(const Instruction& in);
  void mapOnBuild(const Instruction& in);
  void mapUnknown(const Instruction& in);

  // `explanation` and `level` are fixed texts (static storage).
  void addAnnotation(const Instruction& in, Text mapping, std::string_view explanation);
  void addWarning(std::string_view level, const Instruction& in, Text message);
  sdk::shared::JorvainerHints& jorvainer();

  StageList stages;
  ArgTable globalArgs;
  ConversionResult result;
  std::int64_t confidence = 100;
  std::string_view keyword;  // the keyword of the instruction being mapped, from the static handler table
};

Mapper NewMapper(StageList stages, ArgTable globalArgs);

// Helpers of the mapping; each is pure.

// Exec form (a JSON array of texts) as its elements; any other text as
// "/bin/sh", "-c", the trimmed text.
std::vector<std::string> parseExecForm(std::string_view args);
// The pairs of ENV (and LABEL) arguments. "NAME=value ..." gives one pair per
// quote-aware word holding "="; "NAME value with spaces" gives one pair, split at the
// first space or tab. Keys may be empty.
std::vector<std::pair<std::string, std::string>> parseEnvLine(std::string_view args);
// True when the text contains "http://" or "https://".
bool containsURL(std::string_view text);
// ":", "/" and "." replaced by "-", then lower-cased.
std::string sanitizeID(std::string_view image);
std::int64_t clamp(std::int64_t value, std::int64_t min, std::int64_t max);

}  // namespace ostrel::converter
