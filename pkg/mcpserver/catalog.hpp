// The fixed documents of the MCP server: the runtime-base table (the
// "jorv://bases" resource and the jorv_bases tool), the info resource, the
// two prompts and the instructions text sent at initialisation.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace ostrel::mcpserver {

// The seven runtime bases as a JSON array of records
// {id, size, for, source, description}.
platform::json::Value runtimeBases();

// {approach, capabilities (twelve), description, manifest_version, name,
// tool_count 13, version}, keys sorted.
platform::json::Value infoDocument(std::string_view version);

struct ResourceDef {
  std::string_view uri, name, description;
};
std::span<const ResourceDef> resourceTable();

struct PromptDef {
  std::string_view name, description;
  std::string_view argument, argumentDescription;
  std::string_view answerDescription;
  std::string_view before, after;  // the message is before + value + after
};
std::span<const PromptDef> promptTable();

// The instructions: the heading, one line per tool of the tool table, the
// resources; lines joined by "\n", no final line break.
std::string instructions();

}  // namespace ostrel::mcpserver
