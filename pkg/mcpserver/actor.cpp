/*
 * Turns audit actors into JSON objects, the actor nesting its principal under on_behalf_of. Empty
 * optional strings are left out, while type, id and mcp_tool are always written, even when empty.
 */
#include "pkg/mcpserver/actor.hpp"

namespace ostrel::mcpserver {

platform::json::Value toJson(const Principal& p) {
  platform::json::Value v = platform::json::Value::object();
  v["type"] = p.type;
  v["id"] = p.id;
  if (!p.display.empty()) v["display"] = p.display;
  return v;
}

platform::json::Value toJson(const Actor& a) {
  platform::json::Value v = platform::json::Value::object();
  v["type"] = a.type;
  if (!a.agent.empty()) v["agent"] = a.agent;
  if (!a.agentVersion.empty()) v["agent_version"] = a.agentVersion;
  if (!a.model.empty()) v["model"] = a.model;
  v["mcp_tool"] = a.mcpTool;
  v["on_behalf_of"] = {{"principal", toJson(a.principal)}};
  return v;
}

}  // namespace ostrel::mcpserver
