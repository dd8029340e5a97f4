/*
 * Gathers one snapshot of workload, scale-to-zero, metering and compliance figures, then hands it
 * first to the metrics collector and then to the alert engine. Workload rows come either from the
 * controller's list or from the jorv tool's JSON output, and the two readers treat odd values
 * differently. Memory figures stay signed in the rows and are clamped to unsigned only for the
 * metrics. MonitoringFeed owns the periodic task and the sources that each tick reads.
 */
#include "cmd/ostrel-api/monitoring/feed.hpp"

#include <exception>

#include "cmd/ostrel-api/monitoring/memory_saved.hpp"
#include "cmd/ostrel-api/workloads/cgroup_metrics.hpp"
#include "cmd/ostrel-api/workloads/list.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::monitoring {

namespace json = platform::json;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The demonstration rows the metrics show without any workload.
const std::vector<metrics::WorkloadMetric> kDemoWorkloads = {
    {"nginx-demo", "running", "container", 1.4, 64 * kMiB, 256 * kMiB},
    {"postgres-demo", "running", "hybrid-native", 3.2, 128 * kMiB, 512 * kMiB},
    {"redis-cache", "running", "container", 0.4, 24 * kMiB, 256 * kMiB},
    {"node-api", "stopped", "container", 0, 0, 256 * kMiB},
};

// A member read the lenient way: a value of the wrong type leaves `out`.
void text(const json::Value& item, std::string_view key, std::string& out) {
  json::ObjectReader r(item);
  std::string v;
  // v is a scratch value, so a failed read never partly overwrites out.
  if (r.text(key, v)) out = std::move(v);
}
void integer(const json::Value& item, std::string_view key, std::int64_t& out) {
  json::ObjectReader r(item);
  const json::Value* raw = r.raw(key);
  std::int64_t v = 0;
  // Floats are refused before r.integer runs, so a memory figure of 1.0 or 1e3 leaves the field
  // zero. raw is null when the key is absent.
  if (raw != nullptr && !raw->is_number_float() && r.integer(key, v)) out = v;
}

// Go's %v of a list value: a text as it stands, "<nil>" when missing.
std::string printed(const json::Value& item, std::string_view key) {
  const json::Value* v = json::member(item, key);
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_string()) return v->get<std::string>();
  // Values that are neither text nor null are printed as JSON, so an id of 7 becomes "7".
  std::string out;
  json::appendTo(out, *v);
  return out;
}

std::int64_t wholeBytes(const json::Value* v) {
  if (v == nullptr) return 0;
  // Integers pass through unchanged, negative ones included.
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    // For example, 1536.7 truncates to 1536, 1e19 gives 0, and NaN fails both comparisons and also
    // gives 0.
    const double d = v->get<double>();
    // Out of range or NaN: no figure.
    return d > -0x1p63 && d < 0x1p63 ? static_cast<std::int64_t>(d) : 0;
  }
  return 0;
}

std::vector<WorkloadRow> gatherRows(const FeedSources& s) {
  // Controller mode with no controller configured yields no rows, so the metrics fall back to the
  // demonstration rows.
  if (s.controller.workloadBackendMode() == "controller") {
    if (!s.controller.controllerConfigured()) return {};
    auto items = workloads::controllerListWorkloads(s.ctx, s.controller, s.registry, [&] {
      // The capability lookup is passed as a callback, so it runs only when the listing calls it.
      return workloads::hostCapabilities(s.controller, *s.settings, s.hostRoot).toggleable;
    });
    return items ? controllerRows(items.value) : std::vector<WorkloadRow>{};
  }
  workloads::CliRun run = workloads::runJorv(s.runner, *s.settings, {"list", "-o", "json"});
  // A tool error or blank output counts as no workloads rather than as a failure.
  if (run.error || platform::strfmt::trimSpace(run.out).empty()) return {};
  std::vector<WorkloadRow> rows = parseFeedRows(run.out);
  for (WorkloadRow& row : rows) {
    // The unit is looked up by name, or by ID when the name is empty. It fills only the figures
    // that the tool reported as zero.
    const workloads::CgroupMetrics unit = workloads::workloadCgroupMetrics(s.runner, row.Name.empty() ? row.ID : row.Name);
    if (!unit.found) continue;
    if (row.MemoryUsage == 0) row.MemoryUsage = unit.memory;
    if (row.MemoryLimit == 0) row.MemoryLimit = unit.limit;
  }
  return rows;
}

// Negative figures become 0 instead of wrapping to huge unsigned values.
std::uint64_t unsignedBytes(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

}  // namespace

std::vector<WorkloadRow> parseFeedRows(std::string_view output) {
  auto root = json::decodeBody(output);
  std::vector<WorkloadRow> rows;
  // A non-object item still adds an all-default row, so the row count matches the array length.
  if (!root || !root->is_array()) return rows;
  rows.reserve(root->size());
  for (const json::Value& item : *root) {
    WorkloadRow row;
    if (item.is_object()) {
      text(item, "id", row.ID);
      text(item, "name", row.Name);
      text(item, "status", row.Status);
      text(item, "mode", row.Mode);
      json::ObjectReader r(item);
      double cpu = 0;
      // cpu_usage accepts any number, unlike the memory figures.
      if (r.number("cpu_usage", cpu)) row.CPUUsage = cpu;
      integer(item, "memory_usage", row.MemoryUsage);
      integer(item, "memory_limit", row.MemoryLimit);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<WorkloadRow> controllerRows(const json::Value& items) {
  std::vector<WorkloadRow> rows;
  if (!items.is_array()) return rows;
  for (const json::Value& item : items) {
    WorkloadRow row{printed(item, "id"), printed(item, "name"), printed(item, "status"), printed(item, "mode")};
    const json::Value* cpu = json::member(item, "cpu_usage");
    // An integer cpu_usage such as 2 is not a float, so it leaves CPUUsage at 0.
    if (cpu != nullptr && cpu->is_number_float()) row.CPUUsage = cpu->get<double>();
    row.MemoryUsage = wholeBytes(json::member(item, "memory_usage"));
    row.MemoryLimit = wholeBytes(json::member(item, "memory_limit"));
    rows.push_back(std::move(row));
  }
  return rows;
}

void updateMonitoringSnapshots(const FeedSources& s) {
  const std::vector<WorkloadRow> rows = gatherRows(s);
  metrics::Snapshot snap;
  alerting::EvalSnapshot eval;
  for (const WorkloadRow& row : rows) {
    snap.Workloads.push_back({row.Name, row.Status, row.Mode, row.CPUUsage, unsignedBytes(row.MemoryUsage),
                              unsignedBytes(row.MemoryLimit)});
    const double percent =
        row.MemoryLimit >= 1 ? static_cast<double>(row.MemoryUsage) / static_cast<double>(row.MemoryLimit) * 100 : 0;
    eval.workloads.push_back(
        {row.ID, row.Name, row.Status, row.CPUUsage, row.MemoryUsage, row.MemoryLimit, percent});
  }
  // Demo rows replace an empty list only in the metrics; eval keeps its empty workloads list, so
  // the alert engine never sees demo data.
  if (rows.empty()) snap.Workloads = kDemoWorkloads;

  const s2z::Stats st = s.s2z.GetStats();
  // saved is passed signed to the engine and cast to unsigned for the metrics.
  const std::int64_t saved = memorySavedBytes(st.MemorySavedMB);
  snap.S2Z = {st.CurrentFrozen, st.CurrentRunning, static_cast<std::uint64_t>(saved), st.TotalFreezes, st.TotalThaws,
              st.AvgThawDurMs};
  eval.s2zStats = {st.CurrentFrozen, st.CurrentRunning, st.AvgThawDurMs, saved};

  const metering::UsageStats usage = s.meter.Stats();
  snap.Metering = {usage.totalConversions, usage.totalDeploys, usage.activeKeys};

  // The dashboard is used only when the call succeeds and holds a value; otherwise the compliance
  // fields keep their defaults.
  if (auto dash = s.compliance.GetDashboard(s.ctx); dash && *dash) {
    const auto& d = **dash;
    snap.Compliance = {d.CVEs.Critical, d.CVEs.High, d.CVEs.Medium, d.CVEs.Low, d.TotalImages, d.AttestedPercent};
    eval.compliance = {d.CVEs.Critical, d.CVEs.High, d.CVEs.Medium, d.CVEs.Low, d.AttestedPercent};
  }

  // The collector is updated before alerts are evaluated, and both see figures from the same run.
  s.collector.Update(std::move(snap));
  s.alerts.Evaluate(eval, s.ctx);
}

// The callback captures this and reads sources_, which the header declares before task_, so it is
// initialised first. The last callback logs failures that the task itself reports.
MonitoringFeed::MonitoringFeed(FeedSources sources, std::chrono::milliseconds interval)
    : sources_(std::move(sources)), task_(interval, [this] {
        // A failed run costs only that run: the task goes on.
        try {
          updateMonitoringSnapshots(sources_);
        } catch (const std::exception& e) {
          platform::log::printf("ERROR: updateMonitoringSnapshots panic: {}", e.what());
        } catch (...) {
          platform::log::print("ERROR: updateMonitoringSnapshots panic: unknown exception");
        }
      }, [](const std::string& what) { platform::log::printf("ERROR: monitoring task panic: {}", what); }) {}

}  // namespace ostrel::app::monitoring
