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
    std::string_view name = second == std::string_view::npos ? id : strfmt::trimSpace(rest.substr(second + 1));
    if (key.empty() || id.empty()) continue;
    out[std::string(key)] = std::make_shared<const Workspace>(Workspace{std::string(id), std::string(name)});
  }
  return out;
}

std::string_view extractKey(const http::Request& r) {
  constexpr std::string_view bearer = "Bearer ";
  std::string_view authz = r.headers.get("Authorization");
  if (authz.starts_with(bearer)) return authz.substr(bearer.size());
  return r.headers.get("X-API-Key");
}

void writeUnauthorized(http::ResponseWriter& w) {
  http::writeJSONError(w, 401, "UNAUTHORIZED", "Valid Brennock API key required");
}

http::Middleware AuthMiddleware(AuthSettings settings) {
  struct Config {
    std::vector<std::string> keys;
    std::map<std::string, std::shared_ptr<const Workspace>, std::less<>> map;
    std::shared_ptr<const Workspace> fallback;
    bool (*isPublic)(const http::Request&);
  };
  auto cfg = std::make_shared<Config>();
  cfg->keys = std::move(settings.keys);
  cfg->map.insert(settings.workspaceMap.begin(), settings.workspaceMap.end());
  cfg->isPublic = settings.isPublic;
  cfg->fallback = std::make_shared<const Workspace>(Workspace{"default", "Default Workspace"});

  return [cfg](http::Handler next) -> http::Handler {
    return [cfg, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      auto accepted = [&](std::string_view key) {
        for (const auto& k : cfg->keys) {
          if (platform::crypto::constantTimeEqual(key, k)) return true;
        }
        return false;
      };
      auto workspaceOf = [&](std::string_view key) {
        auto it = cfg->map.find(key);
        return it != cfg->map.end() ? it->second : cfg->fallback;
      };

      std::string_view key = extractKey(r);
      const bool ok = !cfg->keys.empty() && !key.empty() && accepted(key);
      if (cfg->isPublic != nullptr && cfg->isPublic(r)) {
        if (ok) r.ctx = withWorkspace(r.ctx, workspaceOf(key));
        next(w, r);
        return;
      }
      if (!ok) {
        writeUnauthorized(w);
        return;
      }
      r.ctx = withWorkspace(r.ctx, workspaceOf(key));
      next(w, r);
    };
  };
}

}  // namespace ostrel::auth
