// Who acted in an MCP tool call and on whose behalf: filled by the server
// for each call, carried by the audit records of the state-changing tools.
#pragma once

#include <string>

#include "platform/json/json.hpp"

namespace ostrel::mcpserver {

// Types in use: "human", "organization", "unauthenticated".
struct Principal {
  std::string type;
  std::string id;
  std::string display;  // omitted from JSON when empty
};

struct Actor {
  std::string type = "ai";
  std::string agent;         // the MCP client's name
  std::string agentVersion;  // the MCP client's version
  std::string model;         // JORV_OSTREL_AGENT_MODEL at the time of the call, untrimmed
  std::string mcpTool;
  Principal principal;  // empty id: none
};

// {type, id, display?} and {type, agent?, agent_version?, model?, mcp_tool,
// on_behalf_of: {principal}} in field order, empty optional fields left out.
platform::json::Value toJson(const Principal& p);
platform::json::Value toJson(const Actor& a);

}  // namespace ostrel::mcpserver
