// The global middleware chain of the root router, outermost first:
//   request log, panic recovery, client address rewrite (only with trusted
//   proxies), 30-second deadline, CORS, HSTS, per-address limit, security
//   headers, request metrics, API-key authentication.
// Each stage takes its settings from ChainSettings, read once at start-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ostrel-api/settings.hpp"
#include "internal/clientip/clientip.hpp"
#include "pkg/metrics/collector.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app {

namespace http = platform::http;

// One line per request on standard output: method, scheme, host and URI,
// protocol, the peer address as received, status, bytes and duration.
// A request target longer than kLoggedTargetBytes shows only its first
// kLoggedTargetBytes bytes followed by kCutMarker:
//   "GET http://h/aaaa...aaaa...(cut) HTTP/1.1" from 10.0.0.1:5 - 404 19B in 1.2ms
inline constexpr std::size_t kLoggedTargetBytes = 1024;
inline constexpr std::string_view kCutMarker = "...(cut)";
http::Middleware requestLogMiddleware();
// An exception escaping a later stage answers 500 with an empty body (unless
// the request's Connection header is exactly "Upgrade"); its text and a stack
// trace go to standard error.
http::Middleware recoveryMiddleware();
// From a trusted proxy, replaces the remote address by the client it names.
// Rewrites the remote address to the client that a trusted proxy names, and
// puts the proxy list in the request's context for clientip::FromRequest.
http::Middleware addressRewriteMiddleware(std::shared_ptr<const clientip::TrustedProxies> proxies);
// Gives the request context a deadline; 504 when it passed and nothing was written.
http::Middleware deadlineMiddleware(std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The configured origins; without any, none in production and else the
// local development origins and the front end.
std::vector<std::string> loadCORSOrigins(const ChainSettings& settings);
http::Middleware corsMiddleware(std::vector<std::string> origins);
// Sends HSTS on every reply when `always`, else on TLS or forwarded-HTTPS requests.
http::Middleware hstsMiddleware(bool always);
http::Middleware securityHeadersMiddleware();

// The whole chain, in order, for the root router; `collector` takes the
// request metrics.
std::vector<http::Middleware> globalChain(const ChainSettings& settings, metrics::Collector& collector);

}  // namespace ostrel::app
