#include "internal/tsdb/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/proc/proc.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tsdb {
namespace {

using namespace std::chrono_literals;

TimePoint at(std::int64_t unix) { return TimePoint(std::chrono::seconds(unix)); }

// A clock the test moves by hand.
struct ManualClock {
  // The counter sits behind a shared_ptr so every clock handed out reads the one value set()
  // changes. It is atomic because the store's cleanup task may read it on its own thread while the
  // test writes it.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  Clock clock() const {
    // Captures the shared pointer rather than this, so the clock held by the store does not depend
    // on the ManualClock object itself.
    return [n = now] { return at(n->load()); };
  }
  void set(std::int64_t unix) { now->store(unix); }
};

// Runs SQL through the sqlite3 shell on the store's file; returns its output.
std::string shell(const std::string& path, const std::string& sql) {
  // Runs in its own process with a 20-second limit. A failed launch or a nonzero exit marks the
  // test failed, and a failed launch returns the empty string.
  auto r = platform::proc::run(platform::Context::background().withTimeout(20s), {"sqlite3", path, sql});
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error().message());
  if (!r) return {};
  EXPECT_EQ(r->exitCode, 0) << r->err;
  return r->out;
}

class StoreTest : public ::testing::Test {
 protected:
  // RetentionDays 0 selects the 30-day default. On failure the test is marked failed and null is
  // returned, so callers ASSERT_TRUE the result before using it.
  std::unique_ptr<Store> open(int retentionDays = 0) {
    auto s = Store::New({.DBPath = path, .RetentionDays = retentionDays}, clock.clock());
    EXPECT_TRUE(s.ok()) << (s ? "" : s.error().message());
    return s ? std::move(*s) : nullptr;
  }
  // The clock is set first because the store stamps the batch's rows with the clock's current
  // second.
  void recordAt(Store& s, std::int64_t unix, std::vector<WorkloadSnapshot> batch) {
    clock.set(unix);
    ASSERT_FALSE(s.RecordWorkloadMetrics(batch));
  }
  void systemAt(Store& s, std::int64_t unix, std::int64_t total, double cpu) {
    clock.set(unix);
    // TotalMemoryUsage is total times 10 so its average can be checked: totals 3 and 4 store 30
    // and 40, which average to 35.
    ASSERT_FALSE(s.RecordSystemMetrics({.TotalWorkloads = total, .TotalCPU = cpu, .TotalMemoryUsage = total * 10}));
  }

  tests::kit::TempDir dir;
  // The data subdirectory does not exist yet, so opening also goes through directory creation.
  std::string path = (dir / "data" / "metrics.db").string();
  ManualClock clock;
};

TEST_F(StoreTest, OpensInWalModeAndReopensWithItsRows) {
  {
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->retentionDays(), 30);
    recordAt(*s, 1'700'000'000, {{.ID = "w1", .Name = "web", .Status = "running", .Mode = "container",
                                  .CPUUsage = 1.5, .MemoryUsage = 100, .MemoryLimit = 200}});
    ASSERT_FALSE(s->Close());
  }
  EXPECT_EQ(shell(path, "PRAGMA journal_mode;"), "wal\n");
  auto s = open();
  ASSERT_TRUE(s);
  // A 100-second span over 100 points gives 1-second buckets, so the single row comes back at its
  // own second with its values unchanged.
  auto points = s->QueryWorkloadHistory("w1", at(1'699'999'900), at(1'700'000'000), 100);
  ASSERT_TRUE(points.ok());
  EXPECT_EQ(*points, (std::vector<WorkloadDataPoint>{{1'700'000'000, 1.5, 100, 200, "running"}}));
  // Per-workload reads use the compound index.
  EXPECT_NE(shell(path, "EXPLAIN QUERY PLAN SELECT * FROM workload_metrics WHERE workload_id = 'w1' "
                        "AND timestamp >= 1 AND timestamp <= 2;")
                .find("idx_wm_workload"),
            std::string::npos);
}

TEST_F(StoreTest, OpenFailsUnderARegularFile) {
  dir.write("plain", "x");
  // The path runs through a regular file, so the data directory cannot be made. rfind at position
  // 0 checks only the message prefix.
  auto s = Store::New({.DBPath = (dir / "plain" / "metrics.db").string()}, clock.clock());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("tsdb: create data directory: ", 0), 0u) << s.error().message();
}

// Buckets are multiples of span / maxPoints in Unix time; both bounds count.
TEST_F(StoreTest, BucketsAlignAndIncludeBothBounds) {
  auto s = open();
  ASSERT_TRUE(s);
  for (std::int64_t t : {1000, 1035, 1036, 1071, 1072, 1100, 1150, 1151}) systemAt(*s, t, t - 1000, 1.0);
  struct Case {
    std::int64_t start, end;
    int maxPoints;
    std::vector<std::int64_t> buckets;
  };
  // For 1001..1151 over 4 points, 150 / 4 is 37. Row 1035 falls in the bucket at 27 * 37 = 999.
  // Rows 1036, 1071 and 1072 fall in 1036, row 1100 in 1073, and rows 1150 and 1151 in 31 * 37 =
  // 1147. Row 1000 lies before start and is left out.
  const Case cases[] = {
      // 150 s over 100 points: 1-second buckets, more points than asked for.
      {1000, 1150, 100, {1000, 1035, 1036, 1071, 1072, 1100, 1150}},
      {1000, 1150, 0, {1000, 1035, 1036, 1071, 1072, 1100, 1150}},  // 0 means 100
      {1000, 1150, -5, {1000, 1035, 1036, 1071, 1072, 1100, 1150}},
      // 37-second buckets aligned to multiples of 37: 999 lies before start.
      {1001, 1151, 4, {999, 1036, 1073, 1147}},
      {1035, 1036, 100, {1035, 1036}},  // exactly at both bounds
      {1100, 1100, 100, {}},            // empty span
      {1152, 1200, 100, {}},            // no rows
  };
  for (const Case& c : cases) {
    auto points = s->QuerySystemHistory(at(c.start), at(c.end), c.maxPoints);
    ASSERT_TRUE(points.ok()) << points.error().message();
    std::vector<std::int64_t> got;
    for (const auto& p : *points) got.push_back(p.Timestamp);
    EXPECT_EQ(got, c.buckets) << c.start << ".." << c.end << " / " << c.maxPoints;
  }
}

TEST_F(StoreTest, SystemBucketsAverageAndTruncate) {
  auto s = open();
  ASSERT_TRUE(s);
  systemAt(*s, 1200, 3, 1.0);
  systemAt(*s, 1210, 4, 2.5);
  // A 99-second span over 1 point gives one 99-second bucket at 1188 (12 * 99) that holds both
  // rows. TotalWorkloads 3 and 4 average 3.5, and CPU 1.0 and 2.5 average 1.75.
  auto points = s->QuerySystemHistory(at(1200), at(1299), 1);
  ASSERT_TRUE(points.ok());
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ((*points)[0].TotalWorkloads, 3);  // 3.5 truncated
  EXPECT_DOUBLE_EQ((*points)[0].TotalCPU, 1.75);
  EXPECT_EQ((*points)[0].TotalMemoryUsage, 35);
}

TEST_F(StoreTest, WorkloadBucketTakesTheNewestStatus) {
  auto s = open();
  ASSERT_TRUE(s);
  recordAt(*s, 2000, {{.ID = "w1", .Status = "running", .CPUUsage = 1, .MemoryUsage = 10, .MemoryLimit = 100},
                      {.ID = "w2", .Status = "running", .CPUUsage = 9}});
  recordAt(*s, 2030, {{.ID = "w1", .Status = "frozen", .CPUUsage = 2, .MemoryUsage = 11, .MemoryLimit = 100}});
  // Two rows in the same second: the later insert wins.
  recordAt(*s, 2060, {{.ID = "w1", .Status = "stopped", .CPUUsage = 3, .MemoryUsage = 12, .MemoryLimit = 100},
                      {.ID = "w1", .Status = "paused", .CPUUsage = 4, .MemoryUsage = 12, .MemoryLimit = 100}});
  auto points = s->QueryWorkloadHistory("w1", at(2000), at(2099), 1);
  ASSERT_TRUE(points.ok());
  // The bucket starts at 1980 (20 * 99). w1's CPU values 1 to 4 average 2.5. Memory values 10, 11,
  // 12 and 12 average 11.25, which truncates to 11. w2's row is not counted.
  EXPECT_EQ(*points, (std::vector<WorkloadDataPoint>{{1980, 2.5, 11, 100, "paused"}}));
  // An id that carries quotes and SQL text matches no workload, which shows the id is compared as
  // a plain value.
  auto none = s->QueryWorkloadHistory("w1' OR '1'='1", at(2000), at(2099), 1);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(StoreTest, ABatchIsStoredWholeOrNotAtAll) {
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->RecordWorkloadMetrics({}));  // an empty batch is fine
  shell(path, "CREATE TRIGGER reject_bad BEFORE INSERT ON workload_metrics WHEN NEW.workload_id = 'bad' "
              "BEGIN SELECT RAISE(ABORT, 'bad workload'); END;");
  // The third row trips the trigger after a and b were inserted. The count of 0 afterwards shows
  // both were rolled back, and the message is the trigger's text after the store's prefix.
  Error e = s->RecordWorkloadMetrics({{.ID = "a"}, {.ID = "b"}, {.ID = "bad"}, {.ID = "c"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "tsdb: insert workload metric: bad workload");
  EXPECT_EQ(shell(path, "SELECT COUNT(*) FROM workload_metrics;"), "0\n");
  ASSERT_FALSE(s->RecordWorkloadMetrics({{.ID = "a"}}));  // the store still writes
  EXPECT_EQ(shell(path, "SELECT COUNT(*) FROM workload_metrics;"), "1\n");
}

TEST_F(StoreTest, CleanupKeepsTheCutoffSecond) {
  // Retention 0 and -3 both fall back to 30 days. Each pass opens a new store on the same file,
  // and opening runs a cleanup, so the system rows are cleared first to start from exactly three.
  for (int retention : {0, -3, 2}) {
    SCOPED_TRACE(retention);
    auto s = open(retention);
    ASSERT_TRUE(s);
    const std::int64_t days = retention > 0 ? retention : 30;
    const std::int64_t now = 1'700'000'000, cutoff = now - days * 86400;
    shell(path, "DELETE FROM system_metrics;");
    // With retention 2, the cutoff is 1,700,000,000 - 172,800 = 1,699,827,200. The row one second
    // earlier is deleted, while the cutoff second and the second after it stay.
    for (std::int64_t t : {cutoff - 1, cutoff, cutoff + 1}) systemAt(*s, t, 1, 0);
    recordAt(*s, cutoff - 1, {{.ID = "old"}});
    recordAt(*s, cutoff, {{.ID = "kept"}});
    clock.set(now);
    ASSERT_FALSE(s->Cleanup());
    EXPECT_EQ(shell(path, "SELECT timestamp - " + std::to_string(cutoff) + " FROM system_metrics ORDER BY 1;"),
              "0\n1\n");
    EXPECT_EQ(shell(path, "SELECT workload_id FROM workload_metrics;"), "kept\n");
    shell(path, "DELETE FROM workload_metrics;");
  }
}

TEST_F(StoreTest, CallsAfterCloseFail) {
  auto s = open();
  ASSERT_TRUE(s);
  // A second Close reports no error. Every other call then returns an error instead of reaching
  // the database.
  ASSERT_FALSE(s->Close());
  EXPECT_FALSE(s->Close());
  EXPECT_EQ(s->RecordWorkloadMetrics({}).message(), "tsdb: store closed");
  EXPECT_TRUE(s->RecordSystemMetrics({}));
  EXPECT_TRUE(s->Cleanup());
  EXPECT_FALSE(s->QuerySystemHistory(at(0), at(100), 100).ok());
  EXPECT_FALSE(s->QueryWorkloadHistory("w", at(0), at(100), 100).ok());
}

// Writers, readers and the cleanup task racing Close: no call touches a
// closed database (run under ThreadSanitizer by scripts/tsan).
TEST_F(StoreTest, CloseWhileWritingAndReading) {
  // A 1 ms cleanup interval keeps the cleanup task running throughout the race.
  auto opened = Store::New({.DBPath = path}, platform::systemClock(), 1ms);
  ASSERT_TRUE(opened.ok());
  std::unique_ptr<Store> s = std::move(*opened);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      while (!done) {
        if (i == 0) (void)s->RecordWorkloadMetrics({{.ID = "w"}});
        if (i == 1) (void)s->RecordSystemMetrics({});
        // TimePoint() is the epoch, so each read covers the whole history up to now.
        if (i == 2) (void)s->QuerySystemHistory(TimePoint(), std::chrono::system_clock::now(), 10);
      }
    });
  }
  std::this_thread::sleep_for(30ms);
  // done is set only after Close returns, so the threads keep calling on the closed store and must
  // be answered with errors.
  EXPECT_FALSE(s->Close());
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(s->RecordSystemMetrics({}));
}

}  // namespace
}  // namespace ostrel::tsdb
