#include "pkg/metrics/collector.hpp"

#include <chrono>

#include <prometheus/text_serializer.h>

namespace ostrel::metrics {

Collector::Collector() : registry_(std::make_shared<prometheus::Registry>()), requests_(*registry_) {}

platform::http::Handler Collector::InstrumentHandler(platform::http::Handler next) {
  return [this, next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
    const auto start = std::chrono::steady_clock::now();
    next(w, r);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const std::string& path = r.routePattern.empty() ? r.path : r.routePattern;
    requests_.observe(r.method, path, w.status() == 0 ? 200 : w.status(), took.count(), !r.routePattern.empty());
  };
}

std::string Collector::render() const { return prometheus::TextSerializer().Serialize(registry_->Collect()); }

std::shared_ptr<Collector> NewCollector() { return std::make_shared<Collector>(); }

platform::http::Middleware Middleware(Collector& collector) {
  return [&collector](platform::http::Handler next) { return collector.InstrumentHandler(std::move(next)); };
}

}  // namespace ostrel::metrics
