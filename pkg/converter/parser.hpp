// Dockerfile parser: groups instruction tokens into build stages at each FROM,
// collects the build arguments declared before the first FROM, and parses the
// arguments of FROM, RUN, COPY, ADD, EXPOSE and HEALTHCHECK. Build arguments
// are never substituted: "$NAME" stays in the text as written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pkg/converter/lexer.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::converter {

struct FromInstruction {
  std::string Image;  // the image name, registry host and port included, without tag or digest
  std::string Tag;    // "latest" when neither tag nor digest is given
  std::string Digest;
  std::string Alias;
  std::string Platform;
};

struct RunInstruction {
  std::vector<std::string> Commands;  // split at "&&"
  std::string Mount;                  // the value of a leading --mount=
  std::string Network;                // not filled by this parser
  std::string Security;               // not filled by this parser
};

struct CopyInstruction {
  std::string From;
  std::string Chown;
  std::string Chmod;
  std::vector<std::string> Sources;
  std::string Dest;
  bool IsAdd = false;
};

struct PortExpose {
  std::int64_t Port = 0;
  std::string Protocol;
};

struct ExposeInstruction {
  std::vector<PortExpose> Ports;
};

struct HealthcheckInstruction {
  bool Disabled = false;
  std::vector<std::string> Test;
  std::string Interval;
  std::string Timeout;
  std::int64_t Retries = 0;
  std::string StartPeriod;
};

using ParsedForm = std::variant<std::monostate, FromInstruction, RunInstruction, CopyInstruction,
                                ExposeInstruction, HealthcheckInstruction>;

struct Instruction {
  std::string Type;  // the keyword, upper-cased
  std::string Args;
  std::int64_t Line = 0;
  ParsedForm Parsed;
};

struct Stage {
  std::string Name;       // the alias, else "stage-<index>"
  std::string BaseImage;  // the image without tag or digest
  std::string Platform;
  std::vector<Instruction> Instructions;  // the FROM first
  std::int64_t Index = 0;
};

using StageList = std::vector<std::shared_ptr<Stage>>;
using ArgTable = std::map<std::string, std::string>;

inline constexpr const char* kNoFromError = "no FROM instruction found — is this a valid Dockerfile?";

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens);

  // The stages in order, or the error kNoFromError when there is no FROM.
  // Parse takes the tokens' texts and releases them: a parser serves one call.
  platform::Result<StageList> Parse();
  // The build arguments declared before the first FROM (filled by Parse).
  const ArgTable& GlobalArgs() const { return args; }

 private:
  std::vector<Token> tokens;
  StageList stages;
  ArgTable args;
};

Parser NewParser(std::vector<Token> tokens);

// Argument parsers; each is pure and never fails on malformed text.
FromInstruction parseFrom(std::string_view args);
CopyInstruction parseCopy(std::string_view args, bool isAdd);
RunInstruction parseRun(std::string_view args);
ExposeInstruction parseExpose(std::string_view args);
HealthcheckInstruction parseHealthcheck(std::string_view args);
// Name and default of ARG NAME[=default], both trimmed.
std::pair<std::string, std::string> parseArgValue(std::string_view args);
// When `text` starts with `prefix`: the value up to the first space (byte 32)
// and the text after that space; otherwise an empty value and `text`.
std::pair<std::string, std::string> extractFlag(std::string_view text, std::string_view prefix);
// Words split at spaces and tabs outside quotes; quotes are removed, quoted runs
// join the surrounding text; no backslash escapes; an open quote runs to the end.
std::vector<std::string> splitSpaceRespectingQuotes(std::string_view text);
// Pieces between "&&", trimmed, empty ones dropped.
std::vector<std::string> splitRunCommands(std::string_view text);

}  // namespace ostrel::converter
