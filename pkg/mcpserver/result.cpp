/*
 * Formats tool answers: sortedJSON sorts keys on its own copy and then indents by two, and the
 * ToolResult helpers pair that text with an error mark.
 */
#include "pkg/mcpserver/result.hpp"

namespace ostrel::mcpserver {

std::string formatJSON(const platform::json::Value& v) { return platform::json::encodeIndentedFile(v, 2); }

std::string sortedJSON(platform::json::Value v) {
  platform::json::sortKeys(v);
  return formatJSON(v);
}

ToolResult jsonResult(const platform::json::Value& v) { return {formatJSON(v), false}; }

ToolResult sortedResult(platform::json::Value v, bool isError) { return {sortedJSON(std::move(v)), isError}; }

ToolResult toolError(std::string text) { return {std::move(text), true}; }

}  // namespace ostrel::mcpserver
