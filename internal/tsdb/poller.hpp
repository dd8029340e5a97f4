// The poller that fills the metrics history: one collection at Start, then
// one every interval (a fixed rate; an overrun is followed by one collection
// at once, never a backlog). A collection fetches the workload list, stores
// it as one batch, adds up the system row (counts by status, sums of CPU and
// memory, the memory saved by frozen containers) and stores that too. A
// failed fetch writes nothing; a failed batch still lets the system row
// through. Every failure is logged with its "[tsdb] collector: " line.
//
//   tsdb::Collector poller(*store, cfg, [&] { return fetchWorkloads(ctx); });
//   poller.SetS2ZFn([&] { return tsdb::S2ZSnapshot{savedBytes()}; });
//   poller.Start();
//   ...
//   poller.Stop();   // cancel the fetch's context first so a hung tool ends
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/tsdb/store.hpp"
#include "platform/task/periodic.hpp"

namespace ostrel::tsdb {

struct S2ZSnapshot {
  std::int64_t MemorySavedBytes = 0;
};

using FetchFn = std::function<Result<std::vector<WorkloadSnapshot>>()>;
using S2ZFn = std::function<S2ZSnapshot()>;

// The strict reading of `jorv list -o json`: a JSON array of objects with the
// keys id, name, status, mode (texts), cpu_usage (a number), memory_usage and
// memory_limit (integers: a fraction or an exponent is an error). Unknown keys
// are ignored, a missing or null one leaves zero, `null` is an empty list; any
// other shape or a value of the wrong type fails the whole list with
// "parse json: <cause>".
Result<std::vector<WorkloadSnapshot>> parseWorkloadList(std::string_view output);

// The system row of one collection: counts of "running", "stopped" and
// "frozen" (exact, case-sensitive; other statuses count in the total only)
// and sums over every workload.
SystemSnapshot aggregateSystem(const std::vector<WorkloadSnapshot>& workloads, std::int64_t memorySavedBytes);

class Collector {
 public:
  // An interval of zero or less means 30 seconds.
  Collector(Store& store, const Config& cfg, FetchFn fetch);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Installs the memory-saved source; call before Start (unset: 0 saved).
  void SetS2ZFn(S2ZFn fn);
  // Starts the task, whose first collection runs at once; returns at once.
  void Start();
  // Ends the task after a collection in progress; idempotent.
  void Stop();

  std::chrono::milliseconds interval() const { return interval_; }

 private:
  void collect();

  Store& store_;
  std::chrono::milliseconds interval_;
  FetchFn fetchFn_;
  S2ZFn s2zFn_;
  std::unique_ptr<platform::PeriodicTask> task_;
};

}  // namespace ostrel::tsdb
