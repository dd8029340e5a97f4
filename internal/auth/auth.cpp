/*
 * Turns configured API keys and a key-to-workspace map into an authentication stage and a matching
 * pre-body admission check. Both build a Gate from their own settings, so they apply the same
 * rule: a request passes when the public rule admits it or its key is accepted. The stage also
 * stores the key's Workspace in the request context. An unmapped key falls back to one shared
 * default workspace.
 */
#include "internal/auth/auth.hpp"

#include "platform/crypto/crypto.hpp"
#include "platform/http/reply.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::auth {

namespace http = platform::http;

namespace {

namespace strfmt = platform::strfmt;

}  // namespace

const Workspace* WorkspaceFromContext(const platform::Context& ctx) { return ctx.value<Workspace>(); }

platform::Context withWorkspace(const platform::Context& ctx, std::shared_ptr<const Workspace> ws) {
  return ctx.withValue<Workspace>(std::move(ws));
}

std::vector<std::string> loadKeys(std::string_view value) {
  std::vector<std::string> keys;
  for (std::string_view k : strfmt::splitList(value, ',')) keys.emplace_back(k);
  return keys;
}

std::map<std::string, std::shared_ptr<const Workspace>> loadWorkspaceMap(std::string_view value) {
  std::map<std::string, std::shared_ptr<const Workspace>> out;
  for (std::string_view entry : strfmt::splitList(value, ',')) {
    auto first = entry.find(':');
    if (first == std::string_view::npos) continue;
    std::string_view key = strfmt::trimSpace(entry.substr(0, first));
    std::string_view rest = entry.substr(first + 1);
    auto second = rest.find(':');
    std::string_view id = strfmt::trimSpace(rest.substr(0, second));
    // With no second colon the name repeats the id; otherwise everything after it, further colons
    // included, is the name: "k2:team-b:Team: B" gives id team-b and name "Team: B".
    std::string_view name = second == std::string_view::npos ? id : strfmt::trimSpace(rest.substr(second + 1));
    // Entries without a colon, with an empty key or with an empty id are skipped; a repeated key
    // keeps its last entry.
    if (key.empty() || id.empty()) continue;
    out[std::string(key)] = std::make_shared<const Workspace>(Workspace{std::string(id), std::string(name)});
  }
  return out;
}

std::string_view extractKey(const http::Request& r) {
  constexpr std::string_view bearer = "Bearer ";
  std::string_view authz = r.headers.get("Authorization");
  // A present, case-sensitive "Bearer " prefix wins even when nothing follows it: the key is then
  // empty and X-API-Key is not consulted.
  if (authz.starts_with(bearer)) return authz.substr(bearer.size());
  return r.headers.get("X-API-Key");
}

void writeUnauthorized(http::ResponseWriter& w) {
  http::writeJSONError(w, 401, "UNAUTHORIZED", "Valid Brennock API key required");
}

namespace {

// The accepted keys, their workspaces and the public rule, shared by the
// stage and the admission check so that both decide alike.
class Gate {
 public:
  explicit Gate(AuthSettings settings)
      : keys_(std::move(settings.keys)),
        map_(settings.workspaceMap.begin(), settings.workspaceMap.end()),
        fallback_(std::make_shared<const Workspace>(Workspace{"default", "Default Workspace"})),
        isPublic_(settings.isPublic) {}

  bool accepted(std::string_view key) const {
    // An empty key is refused before any comparison, so no configured value can match it.
    if (key.empty()) return false;
    for (const auto& k : keys_) {
      if (platform::crypto::constantTimeEqual(key, k)) return true;
    }
    return false;
  }
  bool isPublic(const http::Request& r) const { return isPublic_ != nullptr && isPublic_(r); }
  bool admits(const http::Request& r) const { return isPublic(r) || accepted(extractKey(r)); }
  std::shared_ptr<const Workspace> workspaceOf(std::string_view key) const {
    auto it = map_.find(key);
    return it != map_.end() ? it->second : fallback_;
  }

 private:
  std::vector<std::string> keys_;
  // std::less<> lets find take the string_view key without building a std::string.
  std::map<std::string, std::shared_ptr<const Workspace>, std::less<>> map_;
  std::shared_ptr<const Workspace> fallback_;
  bool (*isPublic_)(const http::Request&);
};

}  // namespace

http::Middleware AuthMiddleware(AuthSettings settings) {
  auto gate = std::make_shared<const Gate>(std::move(settings));
  return [gate](http::Handler next) -> http::Handler {
    return [gate, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      std::string_view key = extractKey(r);
      const bool ok = gate->accepted(key);
      // A public request never gets a 401: a wrong or missing key just leaves it anonymous, while
      // an accepted key still attaches its workspace.
      if (gate->isPublic(r)) {
        if (ok) r.ctx = withWorkspace(r.ctx, gate->workspaceOf(key));
        next(w, r);
        return;
      }
      if (!ok) {
        writeUnauthorized(w);
        return;
      }
      r.ctx = withWorkspace(r.ctx, gate->workspaceOf(key));
      next(w, r);
    };
  };
}

std::function<bool(const http::Request&)> Admission(AuthSettings settings) {
  auto gate = std::make_shared<const Gate>(std::move(settings));
  return [gate](const http::Request& r) { return gate->admits(r); };
}

}  // namespace ostrel::auth
