/*
 * Builds the root router's global middleware list and the admission check that runs before a body
 * is read, both from ChainSettings. Both take their authentication settings from authSettings. The
 * admission decision and the API-key stage therefore apply the same keys, workspace map and
 * public-path rule.
 */
#include "cmd/ostrel-api/chain.hpp"

#include <memory>

#include "cmd/ostrel-api/public_paths.hpp"
#include "internal/auth/auth.hpp"
#include "internal/clientip/rewrite.hpp"
#include "internal/ratelimit/ratelimit.hpp"
#include "platform/log/log.hpp"
#include "platform/middleware/cors.hpp"
#include "platform/middleware/deadline.hpp"
#include "platform/middleware/hsts.hpp"
#include "platform/middleware/recovery.hpp"
#include "platform/middleware/request_log.hpp"
#include "platform/middleware/security_headers.hpp"

namespace ostrel::app {

namespace middleware = platform::middleware;

namespace {

// Keys and the workspace map are parsed again on each call, so globalChain and chainAdmission each
// work from their own parse.
auth::AuthSettings authSettings(const ChainSettings& settings) {
  return {.keys = auth::loadKeys(settings.apiKeys),
          .workspaceMap = auth::loadWorkspaceMap(settings.workspaceMap),
          .isPublic = isPublicEndpoint};
}

}  // namespace

std::vector<std::string> loadCORSOrigins(const ChainSettings& settings) {
  // Configured origins are used as they are, in production too.
  if (!settings.corsOrigins.empty()) return settings.corsOrigins;
  if (settings.production) {
    platform::log::printf(
        "WARNING: JORV_CORS_ORIGINS not set in production — CORS will reject all cross-origin requests");
    return {};
  }
  // Outside production, the three local development origins are allowed, plus the configured
  // front-end URL.
  return {"http://localhost:3000", "http://localhost:8080", "http://localhost:5173", settings.frontendURL};
}

std::vector<platform::http::Middleware> globalChain(const ChainSettings& settings, metrics::Collector& collector) {
  // Logging and recovery come first, so they wrap every later stage.
  std::vector<platform::http::Middleware> chain = {middleware::requestLogMiddleware(), middleware::recoveryMiddleware()};
  auto proxies = std::make_shared<const clientip::TrustedProxies>(clientip::parseCIDRs(settings.trustedProxies));
  // The rewrite stage is added only when the trusted-proxy list is configured; otherwise
  // forwarding headers are never consulted.
  if (proxies->configured()) {
    platform::log::printf("trusted proxies configured ({}): honoring forwarding headers", "JORV_TRUSTED_PROXIES");
    chain.push_back(clientip::addressRewriteMiddleware(std::move(proxies)));
  } else {
    platform::log::printf("no trusted proxies configured; ignoring client forwarding headers (set {} behind a proxy)",
                          "JORV_TRUSTED_PROXIES");
  }
  chain.push_back(middleware::deadlineMiddleware());
  chain.push_back(middleware::corsMiddleware({.origins = loadCORSOrigins(settings)}));
  chain.push_back(middleware::hstsMiddleware({.always = settings.tls}));
  chain.push_back(ratelimit::AddressMiddleware());
  chain.push_back(middleware::securityHeadersMiddleware());
  chain.push_back(metrics::Middleware(collector));
  // Authentication is innermost, so refused requests still pass through the rate limit, the header
  // stages and the metrics stage first.
  chain.push_back(auth::AuthMiddleware(authSettings(settings)));
  return chain;
}

std::function<bool(const platform::http::Request&)> chainAdmission(const ChainSettings& settings) {
  return auth::Admission(authSettings(settings));
}

}  // namespace ostrel::app
