// Request counts and durations by method, route and status:
//   jorv_http_requests_total{method,path,status}          counter
//   jorv_http_request_duration_seconds{method,path}        histogram, default buckets
//
// The label children of a (method, path, status) are looked up once and kept,
// so a request adds to its series without rebuilding label maps. At most
// kCachedSeries combinations are kept; beyond that the series are still
// counted, only looked up each time.
#pragma once

#include <cstddef>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace ostrel::metrics {

class RequestMetrics {
 public:
  static constexpr std::size_t kCachedSeries = 10000;

  // Registers both families in `registry`, which must outlive this object.
  explicit RequestMetrics(prometheus::Registry& registry);

  // `routed`: `path` is a route pattern (bounded) rather than a raw path.
  void observe(std::string_view method, std::string_view path, int status, double seconds, bool routed = true);

  // The path label of unrouted requests once kCachedSeries series exist.
  static constexpr std::string_view kOverflowPath = "unmatched";

 private:
  struct Series {
    prometheus::Counter* requests;
    prometheus::Histogram* duration;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Series lookup(std::string_view key, std::string_view method, std::string_view path, int status, bool routed);

  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& duration_;
  const prometheus::Histogram::BucketBoundaries buckets_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, Series, KeyHash, std::equal_to<>> cache_;
};

}  // namespace ostrel::metrics
