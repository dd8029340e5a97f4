/*
 * Checks the strict list parser against a table of accepted and rejected outputs, and the
 * aggregation against exact expected rows. It then runs the Collector against a real store in a
 * temporary directory with scripted fetch functions. The Collector tests wait on an atomic fetch
 * counter, stop the task, and inspect the stored system rows or the captured log.
 */
#include "internal/tsdb/poller.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/kit/log_capture.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tsdb {
namespace {

using namespace std::chrono_literals;

TEST(ParseWorkloadList, IsStrict) {
  struct Case {
    const char* name;
    std::string_view output;
    bool ok;
    std::size_t count = 0;
  };
  // Each rejected case must fail the whole list; accepted ones give the listed count, with
  // missing, unknown or null keys allowed.
  const Case cases[] = {
      {"null", "null", true, 0},
      {"empty array", "[]", true, 0},
      {"unknown and missing keys", R"([{"id":"a","extra":[1,2]},{"name":"b","memory_usage":null}])", true, 2},
      {"empty output", "", false},
      {"not JSON", "workloads: none", false},
      {"an object", R"({"id":"a"})", false},
      {"fraction in memory", R"([{"id":"a","memory_usage":1.5}])", false},
      {"exponent in memory", R"([{"id":"a","memory_limit":1e3}])", false},
      {"whole float in memory", R"([{"id":"a","memory_limit":2.0}])", false},
      {"text in memory", R"([{"id":"a","memory_usage":"1"}])", false},
      {"number as name", R"([{"id":"a","name":7}])", false},
      {"text as cpu", R"([{"id":"a","cpu_usage":"1"}])", false},
      {"memory beyond int64", R"([{"id":"a","memory_usage":9223372036854775808}])", false},
      {"an array element", R"([["a"]])", false},
  };
  for (const Case& c : cases) {
    auto r = parseWorkloadList(c.output);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (r) {
      EXPECT_EQ(r->size(), c.count) << c.name;
    } else {
      // rfind at position 0 checks that the message begins with "parse json: ".
      EXPECT_EQ(r.error().message().rfind("parse json: ", 0), 0u) << c.name << ": " << r.error().message();
    }
  }
  auto r = parseWorkloadList(
      R"([{"id":"w1","name":"web","status":"running","mode":"container","cpu_usage":2.5,"memory_usage":100,"memory_limit":200}])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<WorkloadSnapshot>{{"w1", "web", "running", "container", 2.5, 100, 200}}));
}

TEST(AggregateSystem, CountsExactStatusesAndSumsEveryWorkload) {
  const std::vector<WorkloadSnapshot> list = {
      {.Status = "running", .CPUUsage = 1, .MemoryUsage = 10, .MemoryLimit = 100},
      {.Status = "stopped", .CPUUsage = 2, .MemoryUsage = 20, .MemoryLimit = 200},
      {.Status = "frozen", .CPUUsage = 3, .MemoryUsage = 30, .MemoryLimit = 300},
      {.Status = "Running", .CPUUsage = 4}, {.Status = "error"}, {.Status = "paused"}, {.Status = "exited"},
  };
  // Seven in total, one each of the exact statuses ("Running" counts only in the total), CPU
  // 1+2+3+4 = 10, memory 60, limit 600 and 64 saved.
  EXPECT_EQ(aggregateSystem(list, 64), (SystemSnapshot{7, 1, 1, 1, 10, 60, 600, 64}));
  EXPECT_EQ(aggregateSystem({}, 5), (SystemSnapshot{.MemorySavedBytes = 5}));
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::New({.DBPath = (dir / "m.db").string()});
    ASSERT_TRUE(s.ok());
    store = std::move(*s);
  }
  std::vector<SystemDataPoint> systemRows() {
    auto now = std::chrono::system_clock::now();
    // Over a two-hour span, 100000 points gives buckets of the one-second minimum, so rows from
    // different seconds stay apart.
    auto r = store->QuerySystemHistory(now - 1h, now + 1h, 100000);
    EXPECT_TRUE(r.ok());
    return r ? *r : std::vector<SystemDataPoint>{};
  }
  tests::kit::TempDir dir;
  std::unique_ptr<Store> store;
};

// A one-hour interval means only the start collection runs before Stop. An empty list still writes
// a system row with zero workloads and the saved bytes.
TEST_F(CollectorTest, CollectsAtStartAndWritesTheSystemRowOfAnEmptyList) {
  std::atomic<int> fetches{0};
  Collector c(*store, {.CollectInterval = 1h}, [&]() -> Result<std::vector<WorkloadSnapshot>> {
    ++fetches;
    return std::vector<WorkloadSnapshot>{};
  });
  c.SetS2ZFn([] { return S2ZSnapshot{4096}; });
  c.Start();
  while (fetches == 0) std::this_thread::sleep_for(1ms);
  c.Stop();
  EXPECT_EQ(fetches, 1);
  auto rows = systemRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TotalWorkloads, 0);
  EXPECT_EQ(rows[0].MemorySavedBytes, 4096);
}

TEST_F(CollectorTest, AFailedFetchWritesNothing) {
  tests::kit::LogCapture log;
  std::atomic<int> fetches{0};
  // A 5 ms interval lets the test wait for two failed fetches and show that repeated failures
  // write no row.
  Collector c(*store, {.CollectInterval = 5ms}, [&]() -> Result<std::vector<WorkloadSnapshot>> {
    ++fetches;
    return Error("exec jorv: exit status 1 (stderr: boom)");
  });
  c.Start();
  while (fetches < 2) std::this_thread::sleep_for(1ms);
  c.Stop();
  EXPECT_TRUE(systemRows().empty());
  EXPECT_NE(log.text().find("[tsdb] collector: fetch workloads: exec jorv: exit status 1 (stderr: boom)"),
            std::string::npos);
}

TEST_F(CollectorTest, AFailedBatchStillWritesTheSystemRow) {
  tests::kit::LogCapture log;
  // A closed store fails both writes, and both failures must be logged from one collection.
  ASSERT_FALSE(store->Close());  // every write now fails
  std::atomic<int> fetches{0};
  Collector c(*store, {.CollectInterval = 1h}, [&]() -> Result<std::vector<WorkloadSnapshot>> {
    ++fetches;
    return std::vector<WorkloadSnapshot>{{.ID = "w"}};
  });
  c.Start();
  while (fetches == 0) std::this_thread::sleep_for(1ms);
  c.Stop();
  const std::string text = log.text();
  EXPECT_NE(text.find("[tsdb] collector: record workload metrics: tsdb: store closed"), std::string::npos) << text;
  EXPECT_NE(text.find("[tsdb] collector: record system metrics: tsdb: store closed"), std::string::npos) << text;
}

}  // namespace
}  // namespace ostrel::tsdb
