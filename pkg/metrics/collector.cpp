/*
 * Holds the process's Prometheus registry, turns each monitoring-feed snapshot into gauge, counter
 * and histogram values, and times HTTP requests through a wrapping handler. Update is the only
 * writer of the snapshot-derived metrics. Under mu_ it removes the labelled series it created last
 * time, re-adds them from the new snapshot, turns running totals into counter increments through
 * counterDelta, and keeps the snapshot. jsonSummary reads that kept snapshot, and render
 * serializes the whole registry, including the request families that RequestMetrics registers in
 * the same registry. The constructor must register every family before any of these run.
 */
#include "pkg/metrics/collector.hpp"

#include <chrono>

#include <prometheus/text_serializer.h>

namespace ostrel::metrics {

namespace {

using prometheus::Counter;
using prometheus::Gauge;
using prometheus::Histogram;
using platform::json::Value;

// Registers a family with no series; callers add labelled series later. The registry is built with
// InsertBehavior::Throw, so registering the same name a second time throws from here.
prometheus::Family<Gauge>& gaugeFamily(prometheus::Registry& r, const char* name, const char* help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(r);
}
// The empty label set gives the one unlabelled series of a family that never gets labels.
Gauge& gauge(prometheus::Registry& r, const char* name, const char* help) { return gaugeFamily(r, name, help).Add({}); }
Counter& counter(prometheus::Registry& r, const char* name, const char* help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(r).Add({});
}
prometheus::Family<Histogram>& histogramFamily(prometheus::Registry& r, const char* name, const char* help) {
  return prometheus::BuildHistogram().Name(name).Help(help).Register(r);
}

// Upper bounds in milliseconds, matching what Update observes; a value above the last bound lands
// only in the +Inf bucket.
const Histogram::BucketBoundaries kThawBuckets{1, 5, 10, 25, 50, 100, 250, 500, 1000, 2500};
const Histogram::BucketBoundaries kDisplayBuckets{1, 5, 10, 25, 50, 100, 250};
const Histogram::BucketBoundaries kLaunchBuckets{100, 500, 1000, 2000, 5000, 10000};

// Drops every series recorded in `series` from its family so it no longer appears in the
// exposition, then forgets the pointers, which must not be used afterwards.
template <class T>
void removeAll(prometheus::Family<T>& family, std::vector<T*>& series) {
  for (T* s : series) family.Remove(s);
  series.clear();
}

// Adds a labelled series and records it so the next Update can remove it. If the family already
// holds a series with these labels, Add returns that same series.
template <class T>
T& add(prometheus::Family<T>& family, std::vector<T*>& series, const prometheus::Labels& labels) {
  T& s = family.Add(labels);
  series.push_back(&s);
  return s;
}

}  // namespace

// Uses the repaired string when repairUTF8 returns one, and otherwise copies `value` unchanged.
std::string labelValue(std::string_view value) {
  auto repaired = platform::json::repairUTF8(value);
  return repaired ? std::move(*repaired) : std::string(value);
}

// Example: last 10 and current 15 give 5 and set last to 15. A later current of 3 gives 0 and sets
// last to 3, so a following 7 adds 4. The baseline always moves, so a fall is never added back.
double counterDelta(std::int64_t current, std::int64_t& last) {
  const std::int64_t delta = current - last;
  last = current;
  return delta > 0 ? static_cast<double>(delta) : 0;
}

// Members are initialised in declaration order, and registry_ is declared first, so every family
// below registers into an existing registry. Each helper registers its own family, so all names
// must differ or construction throws. desktopFreezeThaw_ is kept as a bare family whose series
// appear only once an operation count grows.
Collector::Collector()
    : registry_(std::make_shared<prometheus::Registry>(prometheus::Registry::InsertBehavior::Throw)),
      workloadCPU_(gaugeFamily(*registry_, "jorv_workload_cpu_usage_percent", "CPU usage percentage per workload.")),
      workloadMemUsage_(
          gaugeFamily(*registry_, "jorv_workload_memory_usage_bytes", "Memory usage in bytes per workload.")),
      workloadMemLimit_(
          gaugeFamily(*registry_, "jorv_workload_memory_limit_bytes", "Memory limit in bytes per workload.")),
      workloadsTotal_(gaugeFamily(*registry_, "jorv_workloads_total", "Number of workloads by status.")),
      s2zFrozen_(gauge(*registry_, "jorv_s2z_frozen_containers", "Number of currently frozen containers.")),
      s2zRunning_(gauge(*registry_, "jorv_s2z_running_containers", "Number of currently running containers.")),
      s2zMemorySaved_(gauge(*registry_, "jorv_s2z_memory_saved_bytes",
                            "Estimated memory saved by frozen containers in bytes.")),
      s2zFreezes_(counter(*registry_, "jorv_s2z_freezes_total", "Total number of container freeze operations.")),
      s2zThaws_(counter(*registry_, "jorv_s2z_thaws_total", "Total number of container thaw operations.")),
      s2zThawLatency_(histogramFamily(*registry_, "jorv_s2z_thaw_latency_ms", "Histogram of thaw latency in milliseconds.")
                          .Add({}, kThawBuckets)),
      requests_(*registry_),
      meteringConversions_(gauge(*registry_, "jorv_metering_conversions_total", "Total conversions today.")),
      meteringDeploys_(gauge(*registry_, "jorv_metering_deploys_total", "Total deploys today.")),
      meteringActiveKeys_(gauge(*registry_, "jorv_metering_active_keys", "Number of active metering keys today.")),
      complianceCVEs_(gaugeFamily(*registry_, "jorv_compliance_cves_total", "CVE counts by severity.")),
      complianceImages_(gauge(*registry_, "jorv_compliance_images_total", "Total number of tracked container images.")),
      complianceAttested_(gauge(*registry_, "jorv_compliance_attested_percent",
                                "Percentage of images with valid attestation.")),
      desktopInstances_(gaugeFamily(*registry_, "jorv_desktop_instances_total",
                                    "Number of desktop container instances by status.")),
      desktopDisplayLatency_(histogramFamily(*registry_, "jorv_desktop_display_latency_ms",
                                             "Display frame latency in milliseconds by app and protocol.")),
      desktopAudioQuality_(
          gaugeFamily(*registry_, "jorv_desktop_audio_quality",
                      "Audio quality state per app and backend (0=off, 1=good, 2=degraded, 3=error).")),
      desktopGPU_(gaugeFamily(*registry_, "jorv_desktop_gpu_utilization_pct",
                              "GPU utilization percentage per app and vendor.")),
      desktopProfileStorage_(gaugeFamily(*registry_, "jorv_desktop_profile_storage_bytes",
                                         "Persistent profile storage in bytes per app.")),
      desktopCASDedup_(gauge(*registry_, "jorv_desktop_cas_dedup_ratio",
                             "CAS deduplication ratio (0.0-1.0, bytes saved / total bytes).")),
      desktopCASBytesSaved_(gauge(*registry_, "jorv_desktop_cas_bytes_saved", "Total bytes saved by CAS deduplication.")),
      desktopLaunch_(histogramFamily(*registry_, "jorv_desktop_instance_launch_ms",
                                     "Desktop instance launch latency in milliseconds.")
                         .Add({}, kLaunchBuckets)),
      desktopFreezeThaw_(prometheus::BuildCounter()
                             .Name("jorv_desktop_freeze_thaw_total")
                             .Help("Total desktop container freeze and thaw operations.")
                             .Register(*registry_)) {
  // Creates the four severity series up front so the CVE family shows zeros before the first
  // Update. Update later reaches the same series through Add with identical labels.
  for (const char* severity : {"critical", "high", "medium", "low"}) complianceCVEs_.Add({{"severity", severity}});
}

// The lambda keeps `this`, so the Collector must outlive the returned handler.
platform::http::Handler Collector::InstrumentHandler(platform::http::Handler next) {
  return [this, next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
    const auto start = std::chrono::steady_clock::now();
    // An exception from next leaves the lambda here and skips the observation, so a failed request
    // is neither counted nor timed.
    next(w, r);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Read after next returns, so a route pattern set while the request was handled is used. An
    // empty pattern falls back to the raw path, and the flag passed below tells RequestMetrics
    // which of the two it got.
    const std::string& path = r.routePattern.empty() ? r.path : r.routePattern;
    // A status of 0 means the handler wrote no header, and it is recorded as 200. The duration is
    // in seconds on the steady clock, so wall-clock changes do not affect it.
    requests_.observe(r.method, path, w.status() == 0 ? 200 : w.status(), took.count(), !r.routePattern.empty());
  };
}

void Collector::Update(Snapshot input) {
  // The snapshot is moved into a shared, immutable copy before the lock is taken, so jsonSummary
  // can keep reading an earlier one without blocking Update.
  auto snap = std::make_shared<const Snapshot>(std::move(input));
  // One lock covers the whole update, so two concurrent updates cannot interleave their removals
  // and additions of series.
  std::lock_guard lock(mu_);

  prometheus::Family<Gauge>* workloadFamilies[] = {&workloadCPU_, &workloadMemUsage_, &workloadMemLimit_,
                                                   &workloadsTotal_};
  // Index i of workloadSeries_ belongs to family i of this array. Removing first means a workload
  // missing from this snapshot loses its series instead of keeping stale values.
  for (int i = 0; i < 4; ++i) removeAll(*workloadFamilies[i], workloadSeries_[i]);
  std::map<std::string, std::int64_t> byStatus;
  for (const WorkloadMetric& w : snap->Workloads) {
    const prometheus::Labels labels{{"name", labelValue(w.Name)}, {"status", labelValue(w.Status)}, {"mode", labelValue(w.Mode)}};
    // Workloads that share name, status and mode map to one series, so the later one's values
    // overwrite the earlier one's, while byStatus still counts each of them.
    add(workloadCPU_, workloadSeries_[0], labels).Set(w.CPUPercent);
    add(workloadMemUsage_, workloadSeries_[1], labels).Set(static_cast<double>(w.MemoryBytes));
    add(workloadMemLimit_, workloadSeries_[2], labels).Set(static_cast<double>(w.MemoryLimitMB));
    // Counts by the repaired status label. Example: statuses running, running and error give
    // running=2 and error=1.
    ++byStatus[labels.at("status")];
  }
  // The map iterates in sorted order and holds only the statuses it saw, so a status with no
  // workloads gets no series rather than a zero.
  for (const auto& [status, count] : byStatus) {
    add(workloadsTotal_, workloadSeries_[3], {{"status", status}}).Set(static_cast<double>(count));
  }

  const S2ZMetric& s = snap->S2Z;
  s2zFrozen_.Set(static_cast<double>(s.FrozenContainers));
  s2zRunning_.Set(static_cast<double>(s.RunningContainers));
  s2zMemorySaved_.Set(static_cast<double>(s.MemorySavedBytes));
  // The snapshot carries running totals. Only their growth since the last Update is added, because
  // a Prometheus counter can only increase.
  s2zFreezes_.Increment(counterDelta(s.TotalFreezes, lastS2ZFreezes_));
  s2zThaws_.Increment(counterDelta(s.TotalThaws, lastS2ZThaws_));
  // Records one observation of the reported average per Update, not one per thaw; a zero or
  // negative average records nothing.
  if (s.AvgThawLatencyMs > 0) s2zThawLatency_.Observe(s.AvgThawLatencyMs);

  meteringConversions_.Set(static_cast<double>(snap->Metering.ConversionsToday));
  meteringDeploys_.Set(static_cast<double>(snap->Metering.DeploysToday));
  meteringActiveKeys_.Set(static_cast<double>(snap->Metering.ActiveKeys));

  const ComplianceMetric& c = snap->Compliance;
  // These Add calls return the severity series created in the constructor rather than new ones.
  complianceCVEs_.Add({{"severity", "critical"}}).Set(static_cast<double>(c.CriticalCVEs));
  complianceCVEs_.Add({{"severity", "high"}}).Set(static_cast<double>(c.HighCVEs));
  complianceCVEs_.Add({{"severity", "medium"}}).Set(static_cast<double>(c.MediumCVEs));
  complianceCVEs_.Add({{"severity", "low"}}).Set(static_cast<double>(c.LowCVEs));
  complianceImages_.Set(static_cast<double>(c.TotalImages));
  complianceAttested_.Set(c.AttestedPercent);

  const DesktopMetric& d = snap->Desktop;
  prometheus::Family<Gauge>* desktopFamilies[] = {&desktopInstances_, &desktopAudioQuality_, &desktopGPU_,
                                                  &desktopProfileStorage_};
  // Uses the same replace-all pattern as the workloads, and desktopGauges_ indices follow this
  // array's order. The display histograms are removed too, so each update starts them from empty
  // counts.
  for (int i = 0; i < 4; ++i) removeAll(*desktopFamilies[i], desktopGauges_[i]);
  removeAll(desktopDisplayLatency_, displaySeries_);
  for (const auto& [status, count] : d.Instances) {
    add(desktopInstances_, desktopGauges_[0], {{"status", labelValue(status)}}).Set(static_cast<double>(count));
  }
  for (const DesktopInstanceMetric& i : d.PerInstance) {
    const std::string app = labelValue(i.AppName);
    // A display histogram series exists only for an instance that reports a positive latency.
    // Because the series were removed above, each one holds only this update's observations.
    if (i.DisplayLatencyMs > 0) {
      Histogram& h = desktopDisplayLatency_.Add({{"app_name", app}, {"protocol", labelValue(i.Protocol)}}, kDisplayBuckets);
      displaySeries_.push_back(&h);
      h.Observe(i.DisplayLatencyMs);
    }
    add(desktopAudioQuality_, desktopGauges_[1], {{"app_name", app}, {"backend", labelValue(i.Backend)}}).Set(i.AudioQuality);
    add(desktopGPU_, desktopGauges_[2], {{"app_name", app}, {"gpu_vendor", labelValue(i.GPUVendor)}})
        .Set(i.GPUUtilizationPct);
    add(desktopProfileStorage_, desktopGauges_[3], {{"app_name", app}})
        .Set(static_cast<double>(i.ProfileStorageBytes));
    // desktopLaunch_ is never reset, so launch times accumulate across updates, and an instance
    // reported in several snapshots is observed each time.
    if (i.LaunchMs > 0) desktopLaunch_.Observe(i.LaunchMs);
  }
  desktopCASDedup_.Set(d.CASDedup);
  desktopCASBytesSaved_.Set(static_cast<double>(d.CASBytesSaved));
  for (const char* op : {"freeze", "thaw"}) {
    const auto it = d.FreezeThawCounts.find(op);
    // A missing operation counts as a total of 0, and operator[] starts each baseline at 0, so the
    // first positive total is added in full.
    const double delta = counterDelta(it == d.FreezeThawCounts.end() ? 0 : it->second, lastDesktopFreezeThaw_[op]);
    // The labelled series is created only on growth, so an operation that never grew has no series
    // in the exposition.
    if (delta > 0) desktopFreezeThaw_.Add({{"operation", op}}).Increment(delta);
  }
  // Stored while the lock is still held, so a jsonSummary racing with Update sees either the old
  // snapshot or the new one, whole.
  lastSnap_ = std::move(snap);
}

Value Collector::jsonSummary() const {
  std::shared_ptr<const Snapshot> snap;
  {
    std::lock_guard lock(mu_);
    // Only the pointer copy is locked; the snapshot is immutable, so the rest of the summary is
    // built without holding mu_.
    snap = lastSnap_;
  }
  // Before the first Update a default Snapshot is used, which gives zeros and an empty instance
  // map.
  const Snapshot empty;
  const Snapshot& s = snap ? *snap : empty;
  std::int64_t running = 0, stopped = 0, errored = 0;
  // Counts the raw Status strings, not the repaired labels. Statuses other than these three are
  // included only in total.
  for (const WorkloadMetric& w : s.Workloads) {
    if (w.Status == "running") ++running;
    else if (w.Status == "stopped") ++stopped;
    else if (w.Status == "error") ++errored;
  }
  Value workloads = Value::object();
  workloads["running"] = running;
  workloads["stopped"] = stopped;
  workloads["error"] = errored;
  workloads["total"] = s.Workloads.size();
  Value s2z = Value::object();
  s2z["frozen_containers"] = s.S2Z.FrozenContainers;
  s2z["running_containers"] = s.S2Z.RunningContainers;
  s2z["memory_saved_bytes"] = s.S2Z.MemorySavedBytes;
  s2z["total_freezes"] = s.S2Z.TotalFreezes;
  s2z["total_thaws"] = s.S2Z.TotalThaws;
  Value metering = Value::object();
  metering["conversions_today"] = s.Metering.ConversionsToday;
  metering["deploys_today"] = s.Metering.DeploysToday;
  metering["active_keys"] = s.Metering.ActiveKeys;
  Value cves = Value::object();
  cves["critical"] = s.Compliance.CriticalCVEs;
  cves["high"] = s.Compliance.HighCVEs;
  cves["medium"] = s.Compliance.MediumCVEs;
  cves["low"] = s.Compliance.LowCVEs;
  Value compliance = Value::object();
  compliance["cves"] = std::move(cves);
  compliance["total_images"] = s.Compliance.TotalImages;
  compliance["attested_percent"] = s.Compliance.AttestedPercent;
  Value desktop = Value::object();
  // An empty instance map is reported as null, not as an empty object.
  if (s.Desktop.Instances.empty()) {
    desktop["instances"] = nullptr;
  } else {
    Value instances = Value::object();
    for (const auto& [status, count] : s.Desktop.Instances) instances[status] = count;
    desktop["instances"] = std::move(instances);
  }
  desktop["cas_dedup_ratio"] = s.Desktop.CASDedup;
  desktop["cas_bytes_saved"] = s.Desktop.CASBytesSaved;
  desktop["instance_count"] = s.Desktop.PerInstance.size();
  Value out = Value::object();
  out["workloads"] = std::move(workloads);
  out["s2z"] = std::move(s2z);
  out["metering"] = std::move(metering);
  out["compliance"] = std::move(compliance);
  out["desktop"] = std::move(desktop);
  return out;
}

// Does not take mu_, so a scrape during Update can see some series already replaced and others not
// yet.
std::string Collector::render() const { return prometheus::TextSerializer().Serialize(registry_->Collect()); }

// Construction registers all families, so a duplicate family name surfaces here as an exception.
std::shared_ptr<Collector> NewCollector() { return std::make_shared<Collector>(); }

// Captures collector by reference and wraps each handler the chain passes in.
platform::http::Middleware Middleware(Collector& collector) {
  return [&collector](platform::http::Handler next) { return collector.InstrumentHandler(std::move(next)); };
}

}  // namespace ostrel::metrics
