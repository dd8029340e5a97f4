/*
 * Counts and times HTTP requests in two families keyed by method, path and status, and caches each
 * key's series in a fixed open-addressing table of atomic pointers. observe looks the key up
 * without locking and calls insert only on a miss. insert works under insertMu_, creates the
 * series, and publishes the entry with a release store that find's acquire load pairs with.
 * Unknown methods, overlong raw paths and raw paths beyond kCachedSeries all collapse onto
 * kOverflowPath, which bounds the series that clients can create.
 */
#include "pkg/metrics/request_metrics.hpp"

#include "pkg/metrics/collector.hpp"

#include <functional>
#include <iterator>

namespace ostrel::metrics {

namespace {

constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "CONNECT", "OPTIONS", "TRACE"};
constexpr auto kOtherMethod = static_cast<std::uint8_t>(std::size(kMethods));

// Indices 0 to 8 are the standard methods; every other string, including lowercase spellings, maps
// to kOtherMethod.
std::uint8_t methodIndex(std::string_view method) {
  for (std::uint8_t i = 0; i < kOtherMethod; ++i) {
    if (kMethods[i] == method) return i;
  }
  return kOtherMethod;
}

std::string_view methodLabel(std::uint8_t index) {
  return index < kOtherMethod ? kMethods[index] : RequestMetrics::kOverflowPath;
}

}  // namespace

RequestMetrics::RequestMetrics(prometheus::Registry& registry)
    : requests_(prometheus::BuildCounter()
                    .Name("jorv_http_requests_total")
                    .Help("Total HTTP requests by method, path, and status code.")
                    .Register(registry)),
      duration_(prometheus::BuildHistogram()
                    .Name("jorv_http_request_duration_seconds")
                    .Help("HTTP request duration in seconds by method and path.")
                    .Register(registry)),
      buckets_{.005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10},
      slots_(std::make_unique<std::atomic<const Entry*>[]>(kSlots)) {}

void RequestMetrics::observe(std::string_view method, std::string_view path, int status, double seconds, bool routed) {
  // Only raw paths are length-checked; routed patterns are never replaced here.
  if (!routed && path.size() > kMaxRawPath) path = kOverflowPath;
  const Key key = makeKey(methodIndex(method), path, status);
  const Entry* cached = find(key);
  const Series s = cached != nullptr ? cached->series : insert(key, routed);
  s.requests->Increment();
  s.duration->Observe(seconds);
}

RequestMetrics::Key RequestMetrics::makeKey(std::uint8_t method, std::string_view path, int status) {
  // Packs the status above the method byte and scrambles the result with a multiply before
  // combining it with the path hash by XOR.
  const std::size_t small = (static_cast<std::size_t>(static_cast<unsigned>(status)) << 8) | method;
  return {method, status, path, std::hash<std::string_view>{}(path) ^ (small * 0x9E3779B97F4A7C15ULL)};
}

const RequestMetrics::Entry* RequestMetrics::find(const Key& key) const {
  for (std::size_t i = 0; i < kMaxProbe; ++i) {
    // The mask wraps probes around the table, which reaches every slot only if kSlots is a power
    // of two. Slots are never cleared, so an empty slot ends the search.
    const Entry* e = slots_[(key.hash + i) & (kSlots - 1)].load(std::memory_order_acquire);
    if (e == nullptr) return nullptr;
    if (e->hash == key.hash && e->method == key.method && e->status == key.status && e->path == key.path) return e;
  }
  return nullptr;
}

RequestMetrics::Series RequestMetrics::insert(Key key, bool routed) {
  std::lock_guard lock(insertMu_);
  // Checked again under the lock, because another thread may have inserted this key since
  // observe's lookup.
  if (const Entry* e = find(key)) return e->series;
  bool raw = !routed && key.path != kOverflowPath;
  // Once the raw limit is reached, a new raw path is re-keyed to the overflow path, which may
  // already be cached.
  if (raw && rawSeries_ >= kCachedSeries) {
    key = makeKey(key.method, kOverflowPath, key.status);
    if (const Entry* e = find(key)) return e->series;
    raw = false;
  }

  // The label uses the repaired path while the entry keeps the unrepaired one, so lookups compare
  // the bytes that callers pass.
  const std::string method(methodLabel(key.method)), path(key.path), label = labelValue(key.path);
  const Series s{&requests_.Add({{"method", method}, {"path", label}, {"status_code", std::to_string(key.status)}}),
                 &duration_.Add({{"method", method}, {"path", label}}, buckets_)};
  // A series that found no slot stays in the family: count it even though
  // the next request looks it up again.
  if (raw) ++rawSeries_;
  // When the table is full, or no free slot turns up within kMaxProbe, the series is returned
  // uncached. Later requests reach insert again, and Add returns the same series.
  if (entries_.size() >= kMaxEntries) return s;
  for (std::size_t i = 0; i < kMaxProbe; ++i) {
    auto& slot = slots_[(key.hash + i) & (kSlots - 1)];
    // Only insert stores into slots, and it holds insertMu_, so a relaxed load is enough here.
    if (slot.load(std::memory_order_relaxed) == nullptr) {
      slot.store(&entries_.emplace_back(Entry{key.method, key.status, path, key.hash, s}), std::memory_order_release);
      break;
    }
  }
  return s;
}

}  // namespace ostrel::metrics
