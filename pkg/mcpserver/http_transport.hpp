// The HTTP side of the MCP endpoint: the authentication gate in front of it
// and the principal of a request.
#pragma once

#include <optional>

#include "pkg/mcpserver/actor.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::mcpserver {

// Passes requests whose context holds a workspace; answers any other with
// 401 and the JSON-RPC error -32001.
platform::http::Handler MCPGateMiddleware(platform::http::Handler next);

// On whose behalf a request acts. "X-Jorv-User-Sub" (trimmed, with
// "X-Jorv-User-Email" as the display) names a human only when the request
// came through a trusted proxy; otherwise the principal is the request's
// workspace, type "organization", id "ostrel:<workspace id>", display its
// name. Nothing for an anonymous request.
std::optional<Principal> principalFromRequest(const platform::http::Request& r);

}  // namespace ostrel::mcpserver
