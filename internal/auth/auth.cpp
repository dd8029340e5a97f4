#include "internal/auth/auth.hpp"

#include <array>

#include "platform/crypto/crypto.hpp"
#include "platform/http/reply.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::auth {

namespace http = platform::http;

namespace {

namespace strfmt = platform::strfmt;

constexpr std::array<std::string_view, 23> kPublicPaths = {
    "/",
    "/health",
    "/version",
    "/api/v1/info",
    "/api/v1/bases",
    "/api/v1/catalog",
    "/api/v1/metrics",
    "/api/v1/scenarios",
    "/api/v1/workloads",
    "/api/v1/s2z/status",
    "/api/v1/alerts/rules",
    "/api/v1/metrics/json",
    "/api/v1/alerts/active",
    "/api/v1/alerts/history",
    "/api/v1/system/devices",
    "/api/v1/metrics/summary",
    "/api/v1/compliance/images",
    "/api/v1/system/environment",
    "/api/v1/catalog/collections",
    "/api/v1/compliance/dashboard",
    "/api/v1/export-control/images",
    "/api/v1/export-control/levels",
    "/api/v1/metrics/history/system",
};
constexpr std::array<std::string_view, 4> kPublicPrefixes = {
    "/api/v1/attestations/", "/api/v1/provenance/", "/api/v1/display/share/", "/api/v1/catalog/collections/"};
constexpr std::array<std::string_view, 5> kWorkloadPublicSuffixes = {"/display", "/display/stats", "/thumbnail", "/inspect",
                                                                     "/manifest"};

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

bool isPublicEndpoint(const http::Request& r) {
  if (r.method == "OPTIONS") return true;
  if (r.method != "GET") return false;
  const std::string_view path = r.path;
  for (auto p : kPublicPaths) {
    if (path == p) return true;
  }
  if (path.starts_with("/api/v1/metrics/history/workload/")) return true;
  if (path.starts_with("/api/v1/workload/")) {
    for (auto suffix : kWorkloadPublicSuffixes) {
      if (path.ends_with(suffix)) return true;
    }
  }
  for (auto prefix : kPublicPrefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

void writeUnauthorized(http::ResponseWriter& w) {
  http::writeJSONError(w, 401, "UNAUTHORIZED", "Valid Brennock API key required");
}

http::Middleware AuthMiddleware(std::vector<std::string> keys,
                                std::map<std::string, std::shared_ptr<const Workspace>> workspaceMap) {
  struct Config {
    std::vector<std::string> keys;
    std::map<std::string, std::shared_ptr<const Workspace>, std::less<>> map;
    std::shared_ptr<const Workspace> fallback;
  };
  auto cfg = std::make_shared<Config>();
  cfg->keys = std::move(keys);
  cfg->map.insert(workspaceMap.begin(), workspaceMap.end());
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
      if (isPublicEndpoint(r)) {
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
