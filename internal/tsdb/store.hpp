// The metrics history: samples of every workload and of the whole system in
// one SQLite file (WAL, synchronous NORMAL), bucketed on read.
//
// Writers (the two Record calls and Cleanup) hold the store's lock
// exclusively, the two queries hold it shared. Rows older than the retention
// are deleted once at open and then every `cleanupInterval` by the store's own
// task. After Close every call returns an error; Close waits for a cleanup in
// progress and for writers, so nothing touches a closed database.
//
//   auto store = tsdb::Store::New({.DBPath = path});
//   if (!store) log::printf("WARN: metrics TSDB init failed (demo mode): {}", store.error());
//   (*store)->RecordWorkloadMetrics(batch);
//   auto points = (*store)->QuerySystemHistory(now - 24h, now, 100);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"
#include "platform/task/periodic.hpp"

struct sqlite3;

namespace ostrel::tsdb {

using platform::Clock;
using platform::Error;
using platform::Result;
using platform::TimePoint;

inline constexpr std::string_view kDefaultDBPath = "/var/lib/jorv-ostrel/metrics.db";
inline constexpr int kDefaultRetentionDays = 30;

struct Config {
  std::string DBPath{};           // empty: kDefaultDBPath
  int RetentionDays = 0;          // 0 or less: kDefaultRetentionDays
  std::chrono::milliseconds CollectInterval{std::chrono::seconds(30)};  // read by the poller only
};

// One polled workload.
struct WorkloadSnapshot {
  std::string ID{}, Name{}, Status{}, Mode{};
  double CPUUsage = 0;             // percent
  std::int64_t MemoryUsage = 0;    // bytes
  std::int64_t MemoryLimit = 0;    // bytes
  bool operator==(const WorkloadSnapshot&) const = default;
};

// One aggregated system sample.
struct SystemSnapshot {
  std::int64_t TotalWorkloads = 0, RunningWorkloads = 0, StoppedWorkloads = 0, FrozenWorkloads = 0;
  double TotalCPU = 0;
  std::int64_t TotalMemoryUsage = 0, TotalMemoryLimit = 0, MemorySavedBytes = 0;
  bool operator==(const SystemSnapshot&) const = default;
};

// One bucket of a workload's history: averages of its rows; the status of the
// newest row (the highest row number among rows of the same second).
struct WorkloadDataPoint {
  std::int64_t Timestamp = 0;  // bucket start, Unix seconds
  double CPUUsage = 0;
  std::int64_t MemoryUsage = 0, MemoryLimit = 0;  // averages truncated toward zero
  std::string Status{};
  bool operator==(const WorkloadDataPoint&) const = default;
};

// One bucket of the system history; integer fields are averages truncated
// toward zero.
struct SystemDataPoint {
  std::int64_t Timestamp = 0;
  std::int64_t TotalWorkloads = 0, RunningWorkloads = 0, StoppedWorkloads = 0, FrozenWorkloads = 0;
  double TotalCPU = 0;
  std::int64_t TotalMemoryUsage = 0, TotalMemoryLimit = 0, MemorySavedBytes = 0;
  bool operator==(const SystemDataPoint&) const = default;
};

// The two history queries. Parameters: ?1 the bucket size in seconds, then
// (?2 the workload id,) the first and last second.
extern const char* const kWorkloadHistorySQL;
extern const char* const kSystemHistorySQL;

class Store {
 public:
  // Opens or creates the database at cfg.DBPath (directories made 0755),
  // applies the pragmas and the schema, runs one cleanup and starts the
  // cleanup task. Errors: "tsdb: create data directory: ..", "tsdb: open
  // database: ..", "tsdb: set WAL mode: ..", "tsdb: set synchronous: ..",
  // "tsdb: create schema: ..".
  static Result<std::unique_ptr<Store>> New(Config cfg, Clock clock = platform::systemClock(),
                                            std::chrono::milliseconds cleanupInterval = std::chrono::hours(1));
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Stores the batch whole or not at all, every row with the same timestamp.
  Error RecordWorkloadMetrics(const std::vector<WorkloadSnapshot>& metrics);
  Error RecordSystemMetrics(const SystemSnapshot& snap);

  // Rows with start <= timestamp <= end (Unix seconds) grouped into buckets
  // of (end - start) / maxPoints seconds (at least 1) aligned to multiples of
  // that size, ascending. maxPoints <= 0 means 100; an empty span gives no
  // points. The result can hold span / size + 1 points.
  Result<std::vector<WorkloadDataPoint>> QueryWorkloadHistory(std::string_view workloadID, TimePoint start,
                                                              TimePoint end, int maxPoints);
  Result<std::vector<SystemDataPoint>> QuerySystemHistory(TimePoint start, TimePoint end, int maxPoints);

  // Deletes rows older than now - retention days (the cutoff second stays).
  Error Cleanup();

  // Ends the cleanup task and closes the database; later calls fail with
  // "tsdb: store closed". Returns the close result; a second call returns
  // no error.
  Error Close();

  const std::string& path() const { return path_; }
  int retentionDays() const { return retentionDays_; }

 private:
  Store(sqlite3* db, std::string path, int retentionDays, Clock clock);

  std::string path_;
  int retentionDays_;
  Clock clock_;
  mutable std::shared_mutex mu_;
  sqlite3* db_;  // null once closed
  std::unique_ptr<platform::PeriodicTask> cleanupTask_;
};

}  // namespace ostrel::tsdb
