// The process's 27 Prometheus metrics in one registry (a repeated family
// throws), the request metrics stage of the global middleware chain, and the
// figures of the monitoring feed.
//
//   auto collector = metrics::NewCollector();      // throws on a repeated family
//   router.use(metrics::Middleware(*collector));   // the stage: InstrumentHandler
//   collector->Update(snapshot);                   // every feed run
//   std::string page = collector->render();        // text exposition for /metrics
//
// Update replaces the labelled series of workloads and desktops, sets the
// gauges, and adds to the counters only what their sources' running totals
// grew by since the last update (a total that falls resets the baseline and
// adds nothing). Label values with invalid UTF-8 carry U+FFFD in its place.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "pkg/metrics/request_metrics.hpp"
#include "pkg/metrics/snapshot.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"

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

  // Applies one run of the monitoring feed and keeps it for jsonSummary.
  void Update(Snapshot snap);

  // {"workloads":{running,stopped,error,total},"s2z":{..},"metering":{..},
  //  "compliance":{cves:{..},total_images,attested_percent},"desktop":{..}}
  // of the last update; zeros and "instances":null before the first.
  platform::json::Value jsonSummary() const;

  // Every registered metric in the Prometheus text exposition format.
  std::string render() const;

  prometheus::Registry& registry() { return *registry_; }

 private:
  template <class T>
  using Series = std::vector<T*>;  // the labelled series an update added

  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Gauge>& workloadCPU_;
  prometheus::Family<prometheus::Gauge>& workloadMemUsage_;
  prometheus::Family<prometheus::Gauge>& workloadMemLimit_;
  prometheus::Family<prometheus::Gauge>& workloadsTotal_;
  prometheus::Gauge& s2zFrozen_;
  prometheus::Gauge& s2zRunning_;
  prometheus::Gauge& s2zMemorySaved_;
  prometheus::Counter& s2zFreezes_;
  prometheus::Counter& s2zThaws_;
  prometheus::Histogram& s2zThawLatency_;
  RequestMetrics requests_;  // rows 11 and 12
  prometheus::Gauge& meteringConversions_;
  prometheus::Gauge& meteringDeploys_;
  prometheus::Gauge& meteringActiveKeys_;
  prometheus::Family<prometheus::Gauge>& complianceCVEs_;
  prometheus::Gauge& complianceImages_;
  prometheus::Gauge& complianceAttested_;
  prometheus::Family<prometheus::Gauge>& desktopInstances_;
  prometheus::Family<prometheus::Histogram>& desktopDisplayLatency_;
  prometheus::Family<prometheus::Gauge>& desktopAudioQuality_;
  prometheus::Family<prometheus::Gauge>& desktopGPU_;
  prometheus::Family<prometheus::Gauge>& desktopProfileStorage_;
  prometheus::Gauge& desktopCASDedup_;
  prometheus::Gauge& desktopCASBytesSaved_;
  prometheus::Histogram& desktopLaunch_;
  prometheus::Family<prometheus::Counter>& desktopFreezeThaw_;

  mutable std::mutex mu_;
  Series<prometheus::Gauge> workloadSeries_[4];
  Series<prometheus::Gauge> desktopGauges_[4];  // rows 19, 21, 22, 23
  Series<prometheus::Histogram> displaySeries_;
  std::int64_t lastS2ZFreezes_ = 0, lastS2ZThaws_ = 0;
  std::map<std::string, std::int64_t> lastDesktopFreezeThaw_;
  std::shared_ptr<const Snapshot> lastSnap_;
};

// Throws std::invalid_argument when a family is registered twice.
std::shared_ptr<Collector> NewCollector();

// What a running total adds to its counter: its growth since `last`, or
// nothing when it did not grow. `last` becomes `current`.
double counterDelta(std::int64_t current, std::int64_t& last);

// `value` with each invalid UTF-8 byte replaced by U+FFFD: the exposition
// must stay valid UTF-8.
std::string labelValue(std::string_view value);

// The request metrics stage: InstrumentHandler of `collector`, which must
// outlive every handler the stage wraps.
platform::http::Middleware Middleware(Collector& collector);

}  // namespace ostrel::metrics
