// The two metrics routes under /api/v1:
//   /metrics       every method, blocking (the page grows with the series):
//                  the Prometheus text exposition of the collector's registry
//   GET /metrics/json  inline: Collector::jsonSummary of the last update,
//                  with Cache-Control "no-cache"
#pragma once

#include <memory>
#include <string_view>

#include "pkg/metrics/collector.hpp"
#include "platform/http/router.hpp"

namespace ostrel::metrics {

inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

class Handler {
 public:
  explicit Handler(std::shared_ptr<Collector> collector) : collector_(std::move(collector)) {}

  // The routes refer to this Handler, which must outlive the router.
  void RegisterRoutes(platform::http::Router& api) const;

  void handleExposition(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleJSON(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  std::shared_ptr<Collector> collector_;
};

}  // namespace ostrel::metrics
