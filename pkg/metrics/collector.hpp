// The process's Prometheus collectors, their registry and the request
// metrics stage of the global middleware chain.
//
//   auto collector = metrics::NewCollector();
//   router.use(metrics::Middleware(*collector));   // the stage: InstrumentHandler
//   std::string page = collector->render();        // text exposition for /metrics
#pragma once

#include <memory>
#include <string>

#include <prometheus/registry.h>

#include "pkg/metrics/request_metrics.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::metrics {

class Collector {
 public:
  Collector();

  // Wraps `next`: after it returns, counts the request under its method, the
  // matched route pattern (the request path when no route matched) and its
  // status (200 when the handler set none), and observes its duration.
  // Labels that clients could make unbounded are bounded as RequestMetrics
  // describes. A request that ends in an exception is not counted.
  platform::http::Handler InstrumentHandler(platform::http::Handler next);

  // Every registered metric in the Prometheus text exposition format.
  std::string render() const;

  prometheus::Registry& registry() { return *registry_; }

 private:
  std::shared_ptr<prometheus::Registry> registry_;
  RequestMetrics requests_;
};

std::shared_ptr<Collector> NewCollector();

// The request metrics stage: InstrumentHandler of `collector`, which must
// outlive every handler the stage wraps.
platform::http::Middleware Middleware(Collector& collector);

}  // namespace ostrel::metrics
