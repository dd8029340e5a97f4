// Request counts and durations by method, route and status:
//   jorv_http_requests_total{method,path,status_code}     counter
//   jorv_http_request_duration_seconds{method,path}        histogram, default buckets
//
// Label memory is bounded whatever clients send:
// - a method outside GET, HEAD, POST, PUT, PATCH, DELETE, CONNECT, OPTIONS
//   and TRACE is labelled kOverflowPath ("unmatched");
// - the raw path of an unrouted request is labelled kOverflowPath when it is
//   longer than kMaxRawPath bytes, or once kCachedSeries raw-path series exist;
// - invalid UTF-8 in a path label becomes U+FFFD.
//
// The series of a (method, path, status) are looked up once and kept in a
// fixed-size table that requests read without taking a lock; only the first
// request of a new series takes the table's mutex. Observing still takes
// prometheus-cpp's own per-series histogram lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace ostrel::metrics {

class RequestMetrics {
 public:
  // Series whose path label is a raw request path, at most.
  static constexpr std::size_t kCachedSeries = 10000;
  // Longest raw path kept as a label.
  static constexpr std::size_t kMaxRawPath = 256;
  // The label of methods outside the standard set and of raw paths beyond
  // the limits above.
  static constexpr std::string_view kOverflowPath = "unmatched";

  // Registers both families in `registry`, which must outlive this object.
  explicit RequestMetrics(prometheus::Registry& registry);

  // `routed`: `path` is a route pattern (bounded) rather than a raw path.
  void observe(std::string_view method, std::string_view path, int status, double seconds, bool routed = true);

 private:
  struct Series {
    prometheus::Counter* requests;
    prometheus::Histogram* duration;
  };
  struct Key {
    std::uint8_t method;  // index into the standard methods; the last one is kOverflowPath
    int status;
    std::string_view path;
    std::size_t hash;
  };
  struct Entry {
    std::uint8_t method;
    int status;
    std::string path;
    std::size_t hash;
    Series series;
  };

  // Open addressing with linear probing; entries are never removed. A probe
  // sequence longer than kMaxProbe counts as a miss, so a crafted set of
  // colliding paths cannot make lookups slow.
  static constexpr std::size_t kSlots = std::size_t{1} << 15;
  static constexpr std::size_t kMaxEntries = kSlots / 2;
  static constexpr std::size_t kMaxProbe = 64;

  static Key makeKey(std::uint8_t method, std::string_view path, int status);
  const Entry* find(const Key& key) const;
  Series insert(Key key, bool routed);

  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& duration_;
  const prometheus::Histogram::BucketBoundaries buckets_;
  const std::unique_ptr<std::atomic<const Entry*>[]> slots_;
  std::mutex insertMu_;       // serialises inserts; never taken by a lookup that hits
  std::deque<Entry> entries_;  // owns what `slots_` points at
  std::size_t rawSeries_ = 0;
};

}  // namespace ostrel::metrics
