#include "pkg/metrics/request_metrics.hpp"

#include <charconv>
#include <mutex>

namespace ostrel::metrics {

RequestMetrics::RequestMetrics(prometheus::Registry& registry)
    : requests_(prometheus::BuildCounter()
                    .Name("jorv_http_requests_total")
                    .Help("Total number of HTTP requests")
                    .Register(registry)),
      duration_(prometheus::BuildHistogram()
                    .Name("jorv_http_request_duration_seconds")
                    .Help("HTTP request duration in seconds")
                    .Register(registry)),
      buckets_{.005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10} {}

void RequestMetrics::observe(std::string_view method, std::string_view path, int status, double seconds, bool routed) {
  // Key "method\0path\0status", built in a reused buffer.
  thread_local std::string key;
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
  key.assign(method);
  key += '\0';
  key.append(path);
  key += '\0';
  key.append(digits, end);

  const Series s = lookup(key, method, path, status, routed);
  s.requests->Increment();
  s.duration->Observe(seconds);
}

RequestMetrics::Series RequestMetrics::lookup(std::string_view key, std::string_view method, std::string_view path,
                                              int status, bool routed) {
  {
    std::shared_lock lock(mu_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    // The raw paths of unrouted requests are chosen by clients: once the
    // series limit is reached, new ones share one label instead of growing
    // the registry without bound.
    if (!routed && cache_.size() >= kCachedSeries) path = kOverflowPath;
  }
  const std::string m(method), p(path);
  const Series s{&requests_.Add({{"method", m}, {"path", p}, {"status", std::to_string(status)}}),
                 &duration_.Add({{"method", m}, {"path", p}}, buckets_)};
  std::unique_lock lock(mu_);
  if (cache_.size() < kCachedSeries) cache_.emplace(std::string(key), s);
  return s;
}

}  // namespace ostrel::metrics
