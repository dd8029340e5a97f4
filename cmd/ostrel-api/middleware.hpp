// The global middleware chain of the root router, outermost first:
//   request log, panic recovery, client address rewrite (only with trusted
//   proxies), 30-second deadline, CORS, HSTS, per-address limit, security
//   headers, request metrics, API-key authentication.
// Each stage reads its settings once, when it is built.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
http::Middleware addressRewriteMiddleware();
// Gives the request context a deadline; 504 when it passed and nothing was written.
http::Middleware deadlineMiddleware(std::chrono::milliseconds timeout = std::chrono::seconds(30));

std::vector<std::string> loadCORSOrigins();
http::Middleware corsMiddleware(std::vector<std::string> origins);
http::Middleware hstsMiddleware();
http::Middleware securityHeadersMiddleware();

// The whole chain, in order, for the root router; `collector` takes the
// request metrics.
std::vector<http::Middleware> globalChain(metrics::Collector& collector);

}  // namespace ostrel::app
