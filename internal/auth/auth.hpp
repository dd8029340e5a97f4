// API-key authentication: the last stage of the global middleware chain.
//
// Requests that the public rule admits pass with or without a key (the rule
// belongs to the route table, which hands it in); every other request needs
// one of the keys of JORV_API_KEYS, presented as "Authorization: Bearer
// <key>" or "X-API-Key: <key>". An accepted key becomes the caller's Workspace
// (JORV_WORKSPACE_MAP, else "default"), stored in the request context.
// Refusals answer 401 {"error":{"code":"UNAUTHORIZED","message":...}}; the
// same decision is offered before the body is read (Admission).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::auth {

struct Workspace {
  std::string id;
  std::string name;
};

// The caller's workspace, or nullptr for an anonymous request.
const Workspace* WorkspaceFromContext(const platform::Context& ctx);
// A context carrying `ws` (used by the stage, and by tests).
platform::Context withWorkspace(const platform::Context& ctx, std::shared_ptr<const Workspace> ws);

// Key list: comma-separated, each trimmed, empty ones dropped.
std::vector<std::string> loadKeys(std::string_view value);
// Key -> workspace map: "key:id[:name]" entries separated by commas.
std::map<std::string, std::shared_ptr<const Workspace>> loadWorkspaceMap(std::string_view value);
// The key a request presents ("" when none).
std::string_view extractKey(const platform::http::Request& r);
void writeUnauthorized(platform::http::ResponseWriter& w);

struct AuthSettings {
  std::vector<std::string> keys{};  // accepted keys; none: every request that is not public is refused
  std::map<std::string, std::shared_ptr<const Workspace>> workspaceMap{};  // keys without an entry: "default"
  // Whether a request may pass without a key; nullptr: none may.
  bool (*isPublic)(const platform::http::Request& r) = nullptr;
};

// The stage over the accepted keys, their workspaces and the public rule.
platform::http::Middleware AuthMiddleware(AuthSettings settings);

// Whether the stage built from `settings` lets `r` through (a public request,
// or one presenting an accepted key). Decided on the method, path and headers
// alone, so the server can ask before it reads a body: an upload the stage
// will refuse is never read.
std::function<bool(const platform::http::Request&)> Admission(AuthSettings settings);

}  // namespace ostrel::auth
