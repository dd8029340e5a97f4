// Tool arguments: each tool declares its argument record as one table of
// fields, from which both its input schema and the checks of a call's
// arguments come. Unknown members are ignored and null counts as absent; a
// required member that is absent, or any member of the wrong JSON type,
// fails the call with an error naming it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"

namespace ostrel::mcpserver {

enum class ArgType {
  text,     // string
  integer,  // integer (a JSON number without fraction)
  boolean,
  textMap,  // object of string values
  object,   // object of any values
  raw,      // any JSON value, kept as the exact bytes the client sent
};

struct ArgField {
  std::string_view name;
  ArgType type;
  bool required = false;
};

using ArgTable = std::span<const ArgField>;

// {"type":"object","properties":{...},"required":[...]} ("required" only
// when some field is).
platform::json::Value inputSchema(ArgTable table);

// A call's arguments, checked against a table.
class Args {
 public:
  // `arguments` is the call's "arguments" member (nullptr when absent);
  // `rawText` the bytes of the same member in the request, for raw fields.
  static platform::Result<Args> decode(ArgTable table, const platform::json::Value* arguments,
                                       std::string_view rawText);

  std::string text(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::map<std::string, std::string> textMap(std::string_view name) const;
  platform::json::Value object(std::string_view name) const;  // an empty object when absent
  std::string raw(std::string_view name) const;               // "" when absent

 private:
  const platform::json::Value* get(std::string_view name) const;
  platform::json::Value values_ = platform::json::Value::object();
  std::map<std::string, std::string, std::less<>> raws_;
};

// The exact bytes of the member at `path` (object keys compared as they
// decode, the last occurrence, as the decoder keeps it) of the JSON text `doc`, or nothing when absent. `doc`
// must be valid JSON; the scan is linear and keeps no stack.
std::optional<std::string_view> rawMember(std::string_view doc, std::span<const std::string_view> path);

}  // namespace ostrel::mcpserver
