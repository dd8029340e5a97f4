/*
 * Turns the JSON output of a workload listing into snapshots, folds them into one system row, and
 * runs both writes on a fixed schedule. Collector owns a periodic task that calls collect(): fetch
 * through fetchFn_, store the batch, read the saved memory through the optional s2zFn_, then store
 * the aggregated row. Errors never stop the task; each step logs its own and only a failed fetch
 * ends the collection early.
 */
#include "internal/tsdb/poller.hpp"

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace ostrel::tsdb {
namespace {

namespace json = platform::json;

// Only literal integers: "1.5" and "1e3" are numbers of another type.
bool strictInteger(const json::Value& obj, std::string_view key, std::int64_t& out) {
  // A float-typed value is rejected before the integer read, so 1.5, 1e3 and even 2.0 all fail.
  json::ObjectReader r(obj);
  const json::Value* v = r.raw(key);
  if (v != nullptr && v->is_number_float()) return false;
  return r.integer(key, out);
}

}  // namespace

Result<std::vector<WorkloadSnapshot>> parseWorkloadList(std::string_view output) {
  std::string err;
  std::optional<json::Value> root = json::decodeBody(output, &err);
  // Empty or non-JSON output fails here with the decoder's message.
  if (!root) return Error::wrap("parse json", Error(err));
  std::vector<WorkloadSnapshot> list;
  // A top-level null is an empty list, not an error.
  if (root->is_null()) return list;
  if (!root->is_array()) return Error::wrap("parse json", Error("cannot unmarshal " + std::string(root->type_name()) + " into a workload list"));
  list.reserve(root->size());
  for (const json::Value& item : *root) {
    WorkloadSnapshot w;
    // A null element still takes its place as an all-zero snapshot.
    if (item.is_null()) {
      list.push_back(std::move(w));
      continue;
    }
    json::ObjectReader r(item);
    // Short-circuits at the first key of the wrong type. Each earlier element was pushed, so
    // list.size() is this element's index in the message.
    const bool ok = item.is_object() && r.text("id", w.ID) && r.text("name", w.Name) && r.text("status", w.Status) &&
                    r.text("mode", w.Mode) && r.number("cpu_usage", w.CPUUsage) &&
                    strictInteger(item, "memory_usage", w.MemoryUsage) &&
                    strictInteger(item, "memory_limit", w.MemoryLimit);
    if (!ok) return Error::wrap("parse json", Error("workload " + std::to_string(list.size()) + ": a value of the wrong type"));
    list.push_back(std::move(w));
  }
  return list;
}

SystemSnapshot aggregateSystem(const std::vector<WorkloadSnapshot>& workloads, std::int64_t memorySavedBytes) {
  SystemSnapshot s;
  // The total counts every workload, including statuses that match none of the three counters.
  s.TotalWorkloads = static_cast<std::int64_t>(workloads.size());
  for (const WorkloadSnapshot& w : workloads) {
    if (w.Status == "running") ++s.RunningWorkloads;
    else if (w.Status == "stopped") ++s.StoppedWorkloads;
    else if (w.Status == "frozen") ++s.FrozenWorkloads;
    s.TotalCPU += w.CPUUsage;
    s.TotalMemoryUsage += w.MemoryUsage;
    s.TotalMemoryLimit += w.MemoryLimit;
  }
  s.MemorySavedBytes = memorySavedBytes;
  return s;
}

// A zero or negative interval becomes 30 seconds.
Collector::Collector(Store& store, const Config& cfg, FetchFn fetch)
    : store_(store),
      interval_(cfg.CollectInterval > std::chrono::milliseconds::zero() ? cfg.CollectInterval
                                                                         : std::chrono::seconds(30)),
      fetchFn_(std::move(fetch)) {}

Collector::~Collector() { Stop(); }

void Collector::SetS2ZFn(S2ZFn fn) { s2zFn_ = std::move(fn); }

void Collector::Start() {
  // runAtStart makes the first collection run at once instead of after one interval.
  task_ = std::make_unique<platform::PeriodicTask>(
      interval_, [this] { collect(); },
      [](const std::string& what) { platform::log::printf("[tsdb] panic in collector task: {}", what); },
      /*runAtStart=*/true);
}

void Collector::Stop() {
  if (task_) task_->stop();
}

void Collector::collect() {
  // A failed fetch returns before anything is written.
  auto workloads = fetchFn_();
  if (!workloads) {
    platform::log::printf("[tsdb] collector: fetch workloads: {}", workloads.error());
    return;
  }
  // A failed batch is only logged, so the system row below is still written.
  if (Error e = store_.RecordWorkloadMetrics(*workloads)) {
    platform::log::printf("[tsdb] collector: record workload metrics: {}", e);
  }
  // Without a memory-saved source the row records 0 saved.
  const std::int64_t saved = s2zFn_ ? s2zFn_().MemorySavedBytes : 0;
  if (Error e = store_.RecordSystemMetrics(aggregateSystem(*workloads, saved))) {
    platform::log::printf("[tsdb] collector: record system metrics: {}", e);
  }
}

}  // namespace ostrel::tsdb
