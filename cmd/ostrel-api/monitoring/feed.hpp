// The monitoring feed: every 15 seconds (the first run 15 seconds after
// start) it gathers the workloads (the controller's list in controller mode,
// else `jorv list -o json` read leniently with each row's service unit filling
// a zero memory figure), the scale-to-zero statistics, today's usage and the
// compliance dashboard, hands them to the Prometheus collectors (Update) and
// then to the alert engine (Evaluate). Without any workload row the metrics
// show four demonstration rows and the engine sees no workloads. Sources that
// fail give no rows or zero counts; a run that throws logs
// "ERROR: updateMonitoringSnapshots panic: <what>" and the next tick runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "cmd/ostrel-api/workloads/registry.hpp"
#include "internal/metering/metering.hpp"
#include "pkg/alerting/engine.hpp"
#include "pkg/compliance/service.hpp"
#include "pkg/metrics/collector.hpp"
#include "pkg/s2z/manager.hpp"
#include "platform/context/context.hpp"
#include "platform/settings/settings.hpp"
#include "platform/task/periodic.hpp"

namespace ostrel::app::monitoring {

// One workload as the feed sees it.
struct WorkloadRow {
  std::string ID{}, Name{}, Status{}, Mode{};
  double CPUUsage = 0;
  std::int64_t MemoryUsage = 0, MemoryLimit = 0;
  bool operator==(const WorkloadRow&) const = default;
};

// The lenient reading of `jorv list -o json`: anything but a JSON array gives
// no rows; a value of the wrong type (a fraction or exponent in a memory
// figure included) leaves that field zero and keeps the rest.
std::vector<WorkloadRow> parseFeedRows(std::string_view output);

// The controller list's items as rows: texts in their printed form ("<nil>"
// when missing), cpu_usage only when a fraction, memory figures truncated.
std::vector<WorkloadRow> controllerRows(const platform::json::Value& items);

struct FeedSources {
  const workloads::ControllerClient& controller;
  workloads::Registry& registry;
  const workloads::CliRunner& runner;  // its parent context ends the tool runs at shutdown
  std::shared_ptr<const platform::settings::Source> settings;
  std::filesystem::path hostRoot;
  const s2z::Manager& s2z;
  const metering::Meter& meter;
  const ostrel::compliance::Service& compliance;
  metrics::Collector& collector;
  alerting::Engine& alerts;
  platform::Context ctx = platform::Context::background();  // of the controller calls and alert deliveries; cancelled at shutdown
};

// One run of the feed.
void updateMonitoringSnapshots(const FeedSources& sources);

class MonitoringFeed {
 public:
  explicit MonitoringFeed(FeedSources sources, std::chrono::milliseconds interval = std::chrono::seconds(15));
  // Ends the task after a run in progress; idempotent.
  void stop() { task_.stop(); }

 private:
  FeedSources sources_;
  platform::PeriodicTask task_;
};

}  // namespace ostrel::app::monitoring
