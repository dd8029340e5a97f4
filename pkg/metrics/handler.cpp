/*
 * Exposes the collector on two routes: the text exposition under every method, and the JSON
 * summary under GET. Both handlers only read from the shared Collector.
 */
#include "pkg/metrics/handler.hpp"

#include "platform/http/reply.hpp"

namespace ostrel::metrics {

namespace http = platform::http;

void Handler::RegisterRoutes(http::Router& api) const {
  api.handle("", "/metrics", [this](http::ResponseWriter& w, http::Request& r) { handleExposition(w, r); },
             http::blockingRoute(0));
  api.get("/metrics/json", [this](http::ResponseWriter& w, http::Request& r) { handleJSON(w, r); }, http::inlineRoute);
}

void Handler::handleExposition(http::ResponseWriter& w, http::Request&) const {
  // The page is rendered first, so the status is written only once the page exists.
  const std::string page = collector_->render();
  w.header().set("Content-Type", std::string(kExpositionContentType));
  w.writeHeader(200);
  w.write(page);
}

void Handler::handleJSON(http::ResponseWriter& w, http::Request&) const {
  w.header().set("Cache-Control", "no-cache");
  http::writeJSON(w, 200, collector_->jsonSummary());
}

}  // namespace ostrel::metrics
