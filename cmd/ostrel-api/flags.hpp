// Command-line flags in the manner of Go's flag package: "-name value",
// "-name=value", one or two leading dashes, boolean flags without a value
// (or "-name=true"), parsing stops at the first non-flag argument or "--".
#pragma once

#include <string>
#include <vector>

namespace ostrel::app {

struct Flags {
  std::string addr = ":8090";
  bool verbose = false;
  bool mcpStdio = false;
};

enum class FlagOutcome { run, help, error };

struct FlagResult {
  FlagOutcome outcome = FlagOutcome::run;
  std::string error;  // with FlagOutcome::error, e.g. "flag provided but not defined: -x"
};

FlagResult parseFlags(const std::vector<std::string>& args, Flags& flags);
// "Usage of <program>:" and one entry per flag, as printed on -h and on errors.
std::string usage(const std::string& program);

}  // namespace ostrel::app
