/*
 * Parses command-line arguments into Flags using a fixed table of three flag definitions, each
 * with a setter that validates and stores the value. parseFlags walks the arguments left to right,
 * stops at the first non-flag or "--", and returns at the first error. usage prints from the same
 * table, so the parser and the help text stay in step.
 */
#include "cmd/ostrel-api/flags.hpp"

#include <functional>

namespace ostrel::app {

namespace {

// One flag: its name without dashes, whether it is boolean, its help text, and a setter that
// returns false when the value is rejected.
struct FlagDef {
  const char* name;
  bool boolean;
  const char* usage;
  const char* defaultText;  // shown as (default "...") for text flags with a non-empty default
  std::function<bool(Flags&, const std::string&)> set;
};

// A boolean flag's value in the words Go's strconv.ParseBool takes.
bool parseBool(const std::string& v, bool& out) {
  if (v == "true" || v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "True") {
    out = true;
  } else if (v == "false" || v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "False") {
    out = false;
  } else {
    return false;
  }
  return true;
}

// Built once on first use; the order here is the order in which usage lists the flags.
const std::vector<FlagDef>& definitions() {
  static const std::vector<FlagDef> defs = {
      {"addr", false, "HTTP listen address", ":8090",
       [](Flags& f, const std::string& v) {
         f.addr = v;
         return true;
       }},
      {"verbose", true, "Enable verbose logging", "", [](Flags& f, const std::string& v) { return parseBool(v, f.verbose); }},
      {"mcp-stdio", true, "Run MCP server over stdio (for local CLI usage)", "",
       [](Flags& f, const std::string& v) { return parseBool(v, f.mcpStdio); }},
  };
  return defs;
}

}  // namespace

FlagResult parseFlags(const std::vector<std::string>& args, Flags& flags) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" counts as a non-flag and stops parsing. For example, {"-addr", ":9000",
    // "-verbose", "serve"} sets addr and verbose, then stops at serve.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag argument
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string name = arg.substr(dashes);
    // Rejects three dashes ("---x") and an empty name before "=" ("-=x").
    if (name.empty() || name[0] == '-' || name[0] == '=') return {FlagOutcome::error, "bad flag syntax: " + arg};
    std::string value;
    bool hasValue = false;
    // Only the first "=" splits, so "-addr=a=b" gives the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const FlagDef* def = nullptr;
    for (const auto& d : definitions()) {
      if (name == d.name) def = &d;
    }
    if (def == nullptr) {
      // h and help are recognised only because no definition uses those names; a definition named
      // h or help would take over.
      if (name == "h" || name == "help") return {FlagOutcome::help, {}};
      return {FlagOutcome::error, "flag provided but not defined: -" + name};
    }
    if (def->boolean) {
      // A boolean never consumes the next argument: "-verbose false" sets verbose to true and then
      // stops at "false".
      if (!hasValue) value = "true";
      if (!def->set(flags, value)) {
        return {FlagOutcome::error, "invalid boolean value \"" + value + "\" for -" + name + ": parse error"};
      }
      continue;
    }
    if (!hasValue) {
      // A text flag at the end with nothing after it is an error, not an empty value.
      if (i + 1 >= args.size()) return {FlagOutcome::error, "flag needs an argument: -" + name};
      value = args[++i];
    }
    if (!def->set(flags, value)) return {FlagOutcome::error, "invalid value \"" + value + "\" for flag -" + name};
  }
  // The default result is run with an empty error; the remaining non-flag arguments are not
  // returned.
  return {};
}

std::string usage(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& d : definitions()) {
    out += "  -";
    out += d.name;
    if (!d.boolean) out += " string";
    out += "\n    \t";
    out += d.usage;
    // Boolean flags and text flags with an empty default omit the default note; -addr shows
    // (default ":8090").
    if (!d.boolean && *d.defaultText) out += std::string(" (default \"") + d.defaultText + "\")";
    out += "\n";
  }
  return out;
}

}  // namespace ostrel::app
