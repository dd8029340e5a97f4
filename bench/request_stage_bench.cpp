// The per-request cost of the request metrics and request log stages, each
// beside the usual simpler design as its peer, from 1 and 8 threads:
//   metrics/ours   RequestMetrics::observe (lock-free series lookup)
//   metrics/peer   series cached in a map behind a std::shared_mutex
//   log/ours       batchedOutput: the line is copied into a buffer
//   log/peer       fdOutput: one write(2) per line
// Both logs write to /dev/null, the cheapest write(2) there is, which
// favours the peer. bench/run prints ours against the peer as ratios.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "pkg/metrics/request_metrics.hpp"
#include "platform/log/batched_output.hpp"

namespace {

using namespace ostrel;

constexpr std::size_t kRoutes = 16;

const std::array<std::string, kRoutes>& routes() {
  static const auto all = [] {
    std::array<std::string, kRoutes> r;
    for (std::size_t i = 0; i < kRoutes; ++i) r[i] = "/api/v1/area" + std::to_string(i) + "/{id}";
    return r;
  }();
  return all;
}

// The peer: series found in a map under a reader lock, keyed by the label text.
class SharedMutexMetrics {
 public:
  explicit SharedMutexMetrics(prometheus::Registry& registry)
      : requests_(prometheus::BuildCounter().Name("peer_requests_total").Help("h").Register(registry)),
        duration_(prometheus::BuildHistogram().Name("peer_duration_seconds").Help("h").Register(registry)) {}

  void observe(std::string_view method, std::string_view path, int status, double seconds) {
    thread_local std::string key;
    key.assign(method).append(1, '\0').append(path).append(1, '\0').append(std::to_string(status));
    Series s{};
    {
      std::shared_lock lock(mu_);
      if (auto it = cache_.find(key); it != cache_.end()) s = it->second;
    }
    if (s.requests == nullptr) {
      const std::string m(method), p(path);
      s = {&requests_.Add({{"method", m}, {"path", p}, {"status", std::to_string(status)}}),
           &duration_.Add({{"method", m}, {"path", p}}, prometheus::Histogram::BucketBoundaries{.005, .01, .1, 1})};
      std::unique_lock lock(mu_);
      cache_.emplace(key, s);
    }
    s.requests->Increment();
    s.duration->Observe(seconds);
  }

 private:
  struct Series {
    prometheus::Counter* requests;
    prometheus::Histogram* duration;
  };
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& duration_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, Series> cache_;
};

prometheus::Registry& registry() {
  static prometheus::Registry r;
  return r;
}

template <class Metrics>
void observeRoutes(benchmark::State& state, Metrics& m) {
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    m.observe("GET", routes()[i % kRoutes], i % 8 == 0 ? 404 : 200, 0.001);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Metrics_ours(benchmark::State& state) {
  static metrics::RequestMetrics m(registry());
  observeRoutes(state, m);
}

void BM_Metrics_peer(benchmark::State& state) {
  static SharedMutexMetrics m(registry());
  observeRoutes(state, m);
}

int devNull() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void writeLines(benchmark::State& state, platform::log::Output& out) {
  const std::string line =
      "2026/12/14 13:57:28 \"GET http://localhost:8090/api/v1/workloads/abc HTTP/1.1\" from 10.1.2.3:55012 - "
      "200 342B in 61.2µs\n";
  for (auto _ : state) out.write(line);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void BM_Log_ours(benchmark::State& state) {
  static const auto out = platform::log::batchedOutput(devNull());
  writeLines(state, *out);
}

void BM_Log_peer(benchmark::State& state) {
  static const auto out = platform::log::fdOutput(devNull());
  writeLines(state, *out);
}

BENCHMARK(BM_Metrics_ours)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Metrics_peer)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Log_ours)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Log_peer)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
