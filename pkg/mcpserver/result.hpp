// Tool results and the JSON text that tools answer with.
#pragma once

#include <string>

#include "platform/json/json.hpp"

namespace ostrel::mcpserver {

// One tool result: exactly one text content, with the error mark when the
// tool failed. Tools never answer protocol errors.
struct ToolResult {
  std::string text;
  bool isError = false;
};

// The value as JSON with two-space indentation and no final line break, with
// the project encoder's escaping (<, > and & as \u003c, \u003e, \u0026;
// invalid UTF-8 as U+FFFD). Objects keep their member order: build answers
// from maps in sorted order (sortedJSON) and records in field order.
std::string formatJSON(const platform::json::Value& v);

// An answer object built as a map: every object in it, nested ones too,
// listed in ascending key order.
std::string sortedJSON(platform::json::Value v);

ToolResult jsonResult(const platform::json::Value& v);  // formatJSON, no error mark
ToolResult sortedResult(platform::json::Value v, bool isError = false);  // sortedJSON
ToolResult toolError(std::string text);

}  // namespace ostrel::mcpserver
