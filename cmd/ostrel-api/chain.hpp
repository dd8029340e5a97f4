// The global middleware chain of the root router, outermost first:
//   request log, panic recovery, client address rewrite (only with trusted
//   proxies), 30-second deadline, CORS, HSTS, per-address limit, security
//   headers, request metrics, API-key authentication (with the public rule of
//   public_paths.hpp).
// Each stage takes its settings from ChainSettings, read once at start-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cmd/ostrel-api/settings.hpp"
#include "pkg/metrics/collector.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app {

// The configured origins; without any, none in production and else the
// local development origins and the front end.
std::vector<std::string> loadCORSOrigins(const ChainSettings& settings);

// The whole chain, in order, for the root router; `collector` takes the
// request metrics.
std::vector<platform::http::Middleware> globalChain(const ChainSettings& settings, metrics::Collector& collector);

// Whether the chain may let a request through to its route, decided on its
// headers: false when the API-key stage will refuse it. The server asks it
// before reading a body, so a refused upload is never read.
std::function<bool(const platform::http::Request&)> chainAdmission(const ChainSettings& settings);

}  // namespace ostrel::app
