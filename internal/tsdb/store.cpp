/*
 * Keeps workload and system metrics in a SQLite file and answers bucketed history queries over it.
 * New creates the directory and database, sets WAL and synchronous modes, applies the schema, runs
 * one cleanup, then schedules cleanup on a periodic task. Writes and cleanup hold mu_ exclusively,
 * and queries hold it shared. Every call checks db_ first, so after Close each returns kClosed.
 * Close must stop the cleanup task before taking the lock, because the task takes that lock
 * itself.
 */
#include "internal/tsdb/store.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/log/log.hpp"

namespace ostrel::tsdb {
namespace {

// Applied at every open; IF NOT EXISTS makes it a no-op on an existing file. The timestamp indexes
// serve the range filters and the retention deletes, and (workload_id, timestamp) serves the
// per-workload query.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS workload_metrics (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp INTEGER NOT NULL,
  workload_id TEXT NOT NULL,
  workload_name TEXT NOT NULL,
  status TEXT NOT NULL,
  mode TEXT NOT NULL,
  cpu_usage REAL NOT NULL,
  memory_usage INTEGER NOT NULL,
  memory_limit INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wm_ts ON workload_metrics(timestamp);
CREATE INDEX IF NOT EXISTS idx_wm_workload ON workload_metrics(workload_id, timestamp);
CREATE TABLE IF NOT EXISTS system_metrics (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp INTEGER NOT NULL,
  total_workloads INTEGER NOT NULL,
  running_workloads INTEGER NOT NULL,
  stopped_workloads INTEGER NOT NULL,
  frozen_workloads INTEGER NOT NULL,
  total_cpu_usage REAL NOT NULL,
  total_memory_usage INTEGER NOT NULL,
  total_memory_limit INTEGER NOT NULL,
  memory_saved_bytes INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sm_ts ON system_metrics(timestamp);
)sql";

// The status column is the newest row's of each bucket: rows are numbered
// within their bucket from the newest (latest second, then highest id).
}  // namespace

// ?1 is the bucket in seconds, ?2 the workload id, and ?3 and ?4 the inclusive bounds. Integer
// division puts, for example, second 1000 with a bucket of 864 at 864. Memory averages are cast to
// integers, so the fraction is dropped.
const char* const kWorkloadHistorySQL = R"sql(
SELECT bucket_ts, AVG(cpu_usage), CAST(AVG(memory_usage) AS INTEGER), CAST(AVG(memory_limit) AS INTEGER),
       MAX(CASE WHEN rn = 1 THEN status END)
FROM (SELECT (timestamp / ?1) * ?1 AS bucket_ts, cpu_usage, memory_usage, memory_limit, status,
             ROW_NUMBER() OVER (PARTITION BY timestamp / ?1 ORDER BY timestamp DESC, id DESC) AS rn
      FROM workload_metrics
      WHERE workload_id = ?2 AND timestamp >= ?3 AND timestamp <= ?4)
GROUP BY bucket_ts ORDER BY bucket_ts)sql";

// Counts are averaged and then cast to integers, so running counts of 2 and 3 in one bucket give
// 2.
const char* const kSystemHistorySQL = R"sql(
SELECT (timestamp / ?1) * ?1 AS bucket_ts,
       CAST(AVG(total_workloads) AS INTEGER), CAST(AVG(running_workloads) AS INTEGER),
       CAST(AVG(stopped_workloads) AS INTEGER), CAST(AVG(frozen_workloads) AS INTEGER),
       AVG(total_cpu_usage), CAST(AVG(total_memory_usage) AS INTEGER),
       CAST(AVG(total_memory_limit) AS INTEGER), CAST(AVG(memory_saved_bytes) AS INTEGER)
FROM system_metrics
WHERE timestamp >= ?2 AND timestamp <= ?3
GROUP BY bucket_ts ORDER BY bucket_ts)sql";

namespace {

const Error kClosed("tsdb: store closed");

std::int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Error sqlError(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

// One prepared statement, finalised on every way out.
class Statement {
 public:
  // The return code is kept so prepareError can report it later. A failed prepare leaves stmt_
  // null, and finalising null does nothing.
  Statement(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Error prepareError() const { return rc_ == SQLITE_OK ? Error() : sqlError(db_); }
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void bind(int i, std::string_view v) {
    // SQLITE_STATIC means the text is not copied: the string must stay alive until the statement
    // has stepped.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  // One step: SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(stmt_); }
  Error stepError() const { return sqlError(db_); }
  // Runs a statement that returns no rows, then makes it ready to run again.
  Error exec() {
    const int rc = sqlite3_step(stmt_);
    Error e = rc == SQLITE_DONE ? Error() : sqlError(db_);
    // Reset and cleared bindings let the same prepared insert serve every row of a batch.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return e;
  }
  std::int64_t i64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double f64(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // A NULL column reads as an empty string.
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

Error execScript(sqlite3* db, std::string_view sql) {
  char* msg = nullptr;
  // sqlite3_exec runs several statements in one call, which the multi-statement schema needs. Its
  // error text is owned by SQLite and freed once copied.
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return {};
  Error e(msg ? msg : sqlite3_errmsg(db));
  sqlite3_free(msg);
  return e;
}

// Bucket size for a query, or 0 when the span is empty.
std::int64_t bucketSeconds(std::int64_t start, std::int64_t end, int maxPoints) {
  // maxPoints of zero or less means 100. The bucket is the span divided by the count, but at least
  // 1 s: 86400 / 100 = 864, 120 / 1 = 120, and 50 / 100 rounds down to 0 and is raised to 1.
  if (maxPoints <= 0) maxPoints = 100;
  const std::int64_t span = end - start;
  if (span <= 0) return 0;
  return std::max<std::int64_t>(1, span / maxPoints);
}

// Rows of a history query turned into points by `read`; the query's own
// error prefix and the row-read prefix name the failing step.
template <class Point, class Bind, class Read>
Result<std::vector<Point>> runHistory(sqlite3* db, const char* sql, std::string_view queryPrefix,
                                      std::string_view scanPrefix, Bind bind, Read read) {
  Statement st(db, sql);
  // Binding happens only after a successful prepare.
  if (Error e = st.prepareError()) return Error::wrap(queryPrefix, e);
  bind(st);
  std::vector<Point> points;
  for (;;) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) return points;
    if (rc != SQLITE_ROW) {
      // A failure before the first row is the query's; later it is a read's.
      return Error::wrap(points.empty() ? queryPrefix : scanPrefix, st.stepError());
    }
    points.push_back(read(st));
  }
}

}  // namespace

Result<std::unique_ptr<Store>> Store::New(Config cfg, Clock clock, std::chrono::milliseconds cleanupInterval) {
  // An empty DBPath means the default path. A bare file name has no parent directory, so nothing
  // is created.
  std::string path = cfg.DBPath.empty() ? std::string(kDefaultDBPath) : std::move(cfg.DBPath);
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error::wrap("tsdb: create data directory", Error(ec.message()));
    // create_directories leaves the mode to the umask; new ones get 0755.
  }
  sqlite3* db = nullptr;
  // FULLMUTEX serialises use of the one connection across threads, under the shared query lock.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Error e = db ? sqlError(db) : Error("out of memory");
    sqlite3_close(db);
    return Error::wrap("tsdb: open database", e);
  }
  // Waits up to 5 s for a lock held by another connection before returning busy.
  sqlite3_busy_timeout(db, 5000);
  const std::pair<std::string_view, std::string_view> steps[] = {
      {"tsdb: set WAL mode", "PRAGMA journal_mode=WAL"},
      {"tsdb: set synchronous", "PRAGMA synchronous=NORMAL"},
      {"tsdb: create schema", kSchema},
  };
  // Steps run in order, and the first failure closes the database and returns with that step's
  // prefix.
  for (const auto& [prefix, sql] : steps) {
    if (Error e = execScript(db, sql)) {
      sqlite3_close(db);
      return Error::wrap(prefix, e);
    }
  }
  const int retention = cfg.RetentionDays > 0 ? cfg.RetentionDays : kDefaultRetentionDays;
  std::unique_ptr<Store> store(new Store(db, std::move(path), retention, std::move(clock)));
  Store* s = store.get();
  // The lambda holds a raw pointer to the store; Close, run by the destructor, stops the task
  // before the store goes away.
  auto cleanupOnce = [s] {
    if (Error e = s->Cleanup()) platform::log::printf("[tsdb] cleanup error: {}", e);
  };
  // The first cleanup runs synchronously, so expired rows are gone before New returns. Its error
  // is logged, not returned.
  cleanupOnce();
  s->cleanupTask_ = std::make_unique<platform::PeriodicTask>(cleanupInterval, cleanupOnce, [](const std::string& what) {
    platform::log::printf("[tsdb] panic in cleanup task: {}", what);
  });
  return store;
}

Store::Store(sqlite3* db, std::string path, int retentionDays, Clock clock)
    : path_(std::move(path)), retentionDays_(retentionDays), clock_(std::move(clock)), db_(db) {}

Store::~Store() { Close(); }

Error Store::RecordWorkloadMetrics(const std::vector<WorkloadSnapshot>& metrics) {
  // Exclusive lock: the whole batch is one transaction, and every row gets the same timestamp.
  std::unique_lock lock(mu_);
  if (!db_) return kClosed;
  const std::int64_t ts = unixSeconds(clock_());
  if (Error e = execScript(db_, "BEGIN")) return Error::wrap("tsdb: begin tx", e);
  Error failed;
  {
    Statement st(db_,
                 "INSERT INTO workload_metrics (timestamp, workload_id, workload_name, status, mode, cpu_usage, "
                 "memory_usage, memory_limit) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (Error e = st.prepareError()) {
      failed = Error::wrap("tsdb: prepare insert", e);
    } else {
      for (const WorkloadSnapshot& m : metrics) {
        st.bind(1, ts);
        st.bind(2, std::string_view(m.ID));
        st.bind(3, std::string_view(m.Name));
        st.bind(4, std::string_view(m.Status));
        st.bind(5, std::string_view(m.Mode));
        st.bind(6, m.CPUUsage);
        st.bind(7, m.MemoryUsage);
        st.bind(8, m.MemoryLimit);
        if (Error e = st.exec()) {
          failed = Error::wrap("tsdb: insert workload metric", e);
          break;
        }
      }
    }
  }
  // COMMIT runs only if every insert succeeded; an empty batch commits an empty transaction.
  if (!failed) failed = execScript(db_, "COMMIT");
  // ROLLBACK only while a transaction is still open, as autocommit being off shows; it is skipped
  // if a failed COMMIT already ended the transaction.
  if (failed && !sqlite3_get_autocommit(db_)) execScript(db_, "ROLLBACK");
  return failed;
}

Error Store::RecordSystemMetrics(const SystemSnapshot& snap) {
  std::unique_lock lock(mu_);
  if (!db_) return kClosed;
  Statement st(db_,
               "INSERT INTO system_metrics (timestamp, total_workloads, running_workloads, stopped_workloads, "
               "frozen_workloads, total_cpu_usage, total_memory_usage, total_memory_limit, memory_saved_bytes) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  Error e = st.prepareError();
  if (!e) {
    st.bind(1, unixSeconds(clock_()));
    st.bind(2, snap.TotalWorkloads);
    st.bind(3, snap.RunningWorkloads);
    st.bind(4, snap.StoppedWorkloads);
    st.bind(5, snap.FrozenWorkloads);
    st.bind(6, snap.TotalCPU);
    st.bind(7, snap.TotalMemoryUsage);
    st.bind(8, snap.TotalMemoryLimit);
    st.bind(9, snap.MemorySavedBytes);
    e = st.exec();
  }
  // Both prepare and step errors get the same prefix.
  return e ? Error::wrap("tsdb: insert system metric", e) : Error();
}

Result<std::vector<WorkloadDataPoint>> Store::QueryWorkloadHistory(std::string_view workloadID, TimePoint start,
                                                                   TimePoint end, int maxPoints) {
  const std::int64_t from = unixSeconds(start), to = unixSeconds(end);
  const std::int64_t bucket = bucketSeconds(from, to, maxPoints);
  // An empty or inverted window answers no points before taking the lock, even on a closed store.
  if (bucket == 0) return std::vector<WorkloadDataPoint>{};
  // Shared lock: queries can run side by side, but never during a write, a cleanup or Close.
  std::shared_lock lock(mu_);
  if (!db_) return kClosed;
  return runHistory<WorkloadDataPoint>(
      db_, kWorkloadHistorySQL, "tsdb: query workload history", "tsdb: scan workload point",
      [&](Statement& st) {
        st.bind(1, bucket);
        st.bind(2, workloadID);
        st.bind(3, from);
        st.bind(4, to);
      },
      [](const Statement& st) {
        return WorkloadDataPoint{st.i64(0), st.f64(1), st.i64(2), st.i64(3), st.text(4)};
      });
}

Result<std::vector<SystemDataPoint>> Store::QuerySystemHistory(TimePoint start, TimePoint end, int maxPoints) {
  const std::int64_t from = unixSeconds(start), to = unixSeconds(end);
  const std::int64_t bucket = bucketSeconds(from, to, maxPoints);
  if (bucket == 0) return std::vector<SystemDataPoint>{};
  std::shared_lock lock(mu_);
  if (!db_) return kClosed;
  return runHistory<SystemDataPoint>(
      db_, kSystemHistorySQL, "tsdb: query system history", "tsdb: scan system point",
      [&](Statement& st) {
        st.bind(1, bucket);
        st.bind(2, from);
        st.bind(3, to);
      },
      [](const Statement& st) {
        return SystemDataPoint{st.i64(0), st.i64(1), st.i64(2), st.i64(3), st.i64(4),
                               st.f64(5), st.i64(6), st.i64(7), st.i64(8)};
      });
}

Error Store::Cleanup() {
  std::unique_lock lock(mu_);
  if (!db_) return kClosed;
  // The cutoff is retentionDays whole days before now; rows strictly older are deleted.
  const std::int64_t cutoff = unixSeconds(clock_() - std::chrono::hours(24) * retentionDays_);
  const std::pair<std::string_view, const char*> deletes[] = {
      {"tsdb: cleanup workload_metrics", "DELETE FROM workload_metrics WHERE timestamp < ?"},
      {"tsdb: cleanup system_metrics", "DELETE FROM system_metrics WHERE timestamp < ?"},
  };
  for (const auto& [prefix, sql] : deletes) {
    Statement st(db_, sql);
    Error e = st.prepareError();
    if (!e) {
      st.bind(1, cutoff);
      e = st.exec();
    }
    // Each delete commits on its own, so if the system delete fails, the workload delete is not
    // undone.
    if (e) return Error::wrap(prefix, e);
  }
  return {};
}

Error Store::Close() {
  // The cleanup task takes the lock itself: end it before taking the lock.
  if (cleanupTask_) cleanupTask_->stop();
  std::unique_lock lock(mu_);
  // A second Close returns success.
  if (!db_) return {};
  const int rc = sqlite3_close(db_);
  Error e = rc == SQLITE_OK ? Error() : sqlError(db_);
  // db_ is cleared only on success, so a close that failed can be tried again and the handle is
  // not lost.
  if (rc == SQLITE_OK) db_ = nullptr;
  return e;
}

}  // namespace ostrel::tsdb
