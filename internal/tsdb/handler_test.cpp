/*
 * Drives the handler end to end: each request builds a fresh Handler on the test's store, mounts
 * its routes under /api/v1 on a Router and records the response. The store, when opened, lives in
 * a temporary directory and shares the handler's clock, which reads the atomic `now`. Rows are
 * written at chosen seconds by moving `now`, so bucket boundaries can be predicted exactly.
 */
#include "internal/tsdb/handler.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/http/recorder.hpp"
#include "platform/json/json.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tsdb {
namespace {

namespace http = platform::http;
namespace json = platform::json;
using namespace std::chrono_literals;

// 864 is the 24h bucket (86400 / 100), and 120 is the summary bucket, so rows can be placed
// exactly inside known buckets.
constexpr std::int64_t kNow = 1'700'006'400;  // a multiple of 864 and of 120
TimePoint at(std::int64_t unix) { return TimePoint(std::chrono::seconds(unix)); }

class HandlerTest : public ::testing::Test {
 protected:
  void open() {
    // The store stamps rows with the same `now` the handler reads, so tests pick a row's second by
    // setting `now`.
    auto s = Store::New({.DBPath = (dir / "m.db").string()}, [this] { return at(now.load()); });
    ASSERT_TRUE(s.ok());
    store = std::move(*s);
  }
  http::ResponseRecorder get(const std::string& target) {
    // Without open(), store is null and the handler runs in demonstration mode.
    Handler h(store.get(), [this] { return at(now.load()); });
    http::Router root;
    h.RegisterRoutes(root.mount("/api/v1"));
    http::ResponseRecorder w;
    auto r = http::newRequest("GET", target);
    root.handler()(w, r);
    return w;
  }
  // Checks status, content type and the success flag, then returns only the "result" member, or a
  // null Value if the body did not decode.
  json::Value result(const std::string& target) {
    auto w = get(target);
    EXPECT_EQ(w.code(), 200) << target << ": " << w.body();
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    auto v = json::decodeBody(w.body());
    EXPECT_TRUE(v && (*v)["success"] == true) << w.body();
    return v ? (*v)["result"] : json::Value();
  }
  // Stamps one system row at second t, then puts the clock back to kNow.
  void system(std::int64_t t, std::int64_t total, double cpu) {
    now = t;
    ASSERT_FALSE(store->RecordSystemMetrics({.TotalWorkloads = total, .RunningWorkloads = total, .TotalCPU = cpu}));
    now = kNow;
  }

  tests::kit::TempDir dir;
  std::unique_ptr<Store> store;
  std::atomic<std::int64_t> now{kNow};
};

// With the default 24h range the bucket is 864 s. The rows at kNow-2592+10 and +20 average into
// the bucket starting at kNow-2592, and the row at kNow-10 lands in the bucket starting at
// kNow-864. The body ends with a newline.
TEST_F(HandlerTest, SystemHistoryFromStoredRows) {
  open();
  system(kNow - 864 * 3 + 10, 4, 5);
  system(kNow - 864 * 3 + 20, 4, 5);
  system(kNow - 10, 2, 1.5);
  auto w = get("/api/v1/metrics/history/system");
  EXPECT_EQ(w.code(), 200);
  const std::string b0 = std::to_string(kNow - 864 * 3), b1 = std::to_string(kNow - 864);
  EXPECT_EQ(w.body(), R"({"result":{"points":[{"timestamp":)" + b0 +
                          R"(,"total_workloads":4,"running_workloads":4,"stopped_workloads":0,"frozen_workloads":0,"total_cpu":5,"total_memory_usage":0,"total_memory_limit":0,"memory_saved_bytes":0},{"timestamp":)" +
                          b1 +
                          R"(,"total_workloads":2,"running_workloads":2,"stopped_workloads":0,"frozen_workloads":0,"total_cpu":1.5,"total_memory_usage":0,"total_memory_limit":0,"memory_saved_bytes":0}],"range":"24h"},"success":true})"
                          "\n");
}

TEST_F(HandlerTest, RangeLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "24h"},        {"?range=", "24h"},    {"?range=2h", "24h"}, {"?range=1H", "24h"},
      {"?range=1h", "1h"}, {"?range=6h", "6h"}, {"?range=7d", "7d"},  {"?range=30d", "30d"},
  };
  for (auto [query, label] : cases) {
    EXPECT_EQ(result(std::string("/api/v1/metrics/history/system") + query)["range"], label) << query;
  }
  const std::pair<const char*, std::chrono::seconds> windows[] = {
      {"1h", 1h}, {"6h", 6h}, {"24h", 24h}, {"7d", 7 * 24h}, {"30d", 30 * 24h}, {"1H", 24h}};
  // Checks the window start directly, including the case-sensitive fallback of "1H" to 24h.
  for (auto [raw, span] : windows) EXPECT_EQ(parseRange(raw, at(kNow)).start, at(kNow) - span) << raw;
}

// Without a store every history is a demonstration series: 100 points, a
// hundredth of the window apart, the same for the same window.
TEST_F(HandlerTest, DemonstrationSeries) {
  struct Case {
    const char* range;
    std::int64_t step;
  };
  // The step is a hundredth of the window: 3600 / 100 = 36 s, and 2592000 / 100 = 25920 s.
  for (const Case& c : {Case{"1h", 36}, Case{"30d", 25920}}) {
    for (const char* path : {"/api/v1/metrics/history/system", "/api/v1/metrics/history/workload/any"}) {
      auto points = result(std::string(path) + "?range=" + c.range)["points"];
      ASSERT_EQ(points.size(), 100u) << path << " " << c.range;
      const std::int64_t first = points[0]["timestamp"];
      EXPECT_EQ(points[1]["timestamp"].get<std::int64_t>() - first, c.step);
      EXPECT_EQ(points[99]["timestamp"].get<std::int64_t>() - first, 99 * c.step);
    }
  }
  auto sys = generateDemoSystemPoints(at(kNow - 3600), at(kNow));
  EXPECT_EQ(sys, generateDemoSystemPoints(at(kNow - 3600), at(kNow)));
  // One nanosecond changes the seed, so the series must differ.
  EXPECT_NE(sys, generateDemoSystemPoints(at(kNow - 3600) + 1ns, at(kNow)));
  // Index 16 is the first frozen point of the first cycle of twenty, and 15 is the last running
  // one.
  EXPECT_EQ(sys[16].FrozenWorkloads, 1);
  EXPECT_EQ(sys[16].MemorySavedBytes, 64 << 20);
  EXPECT_EQ(sys[15].RunningWorkloads, 3);
  auto wl = generateDemoWorkloadPoints(at(kNow - 3600), at(kNow));
  EXPECT_EQ(wl[0].MemoryLimit, 256 << 20);
  EXPECT_EQ(wl[0].Status, "running");
  // A 50 s window would step 0.5 s; the step is clamped to 1 s, giving 50 points.
  EXPECT_EQ(generateDemoWorkloadPoints(at(kNow), at(kNow) + 50s).size(), 50u);  // 1-second steps
  EXPECT_TRUE(generateDemoWorkloadPoints(at(kNow), at(kNow)).empty());
}

TEST_F(HandlerTest, WorkloadHistoryFallsBackToDemoOutsideItsRows) {
  open();
  // A row two hours old lies inside the 6h window but outside the 1h one.
  now = kNow - 2 * 3600;  // older than the 1h window
  ASSERT_FALSE(store->RecordWorkloadMetrics({{.ID = "w1", .Status = "frozen", .CPUUsage = 7}}));
  now = kNow;
  auto inWindow = result("/api/v1/metrics/history/workload/w1?range=6h");
  EXPECT_EQ(inWindow["workload_id"], "w1");
  ASSERT_EQ(inWindow["points"].size(), 1u);
  EXPECT_EQ(inWindow["points"][0]["status"], "frozen");
  // No rows in the 1h window, so the demonstration series of 100 points is returned.
  EXPECT_EQ(result("/api/v1/metrics/history/workload/w1?range=1h")["points"].size(), 100u);
  // A path with an extra segment after the id gets 404.
  EXPECT_EQ(get("/api/v1/metrics/history/workload/a/b").code(), 404);
}

TEST_F(HandlerTest, SummaryAnswersTheNewestBucketOrTheDemoFigures) {
  // The fixed demonstration figures with keys sorted and no timestamp.
  const std::string demo =
      R"({"result":{"frozen_workloads":0,"memory_saved_bytes":0,"running_workloads":3,"stopped_workloads":1,"total_cpu":5,"total_memory_limit":1407188992,"total_memory_usage":236978176,"total_workloads":4},"success":true})"
      "\n";
  EXPECT_EQ(get("/api/v1/metrics/summary").body(), demo);  // no store
  open();
  // 200 s before kNow lies outside the 120-second summary window, so the demonstration figures are
  // still returned.
  system(kNow - 200, 9, 9);  // older than 120 s
  EXPECT_EQ(get("/api/v1/metrics/summary").body(), demo);
  // The window touches the buckets [kNow-120, kNow) and [kNow, kNow+120).
  now = kNow + 30;
  // The window [kNow-90, kNow+30] spans the buckets at kNow-120 and kNow. These rows fall one in
  // each, and the summary must take the newer one, 6 and 3.
  system(kNow - 60, 4, 1);
  system(kNow + 10, 6, 3);
  // system() reset the clock to kNow, so the summary's clock is moved forward again.
  now = kNow + 30;
  auto r = result("/api/v1/metrics/summary");
  EXPECT_EQ(r["total_workloads"], 6);
  EXPECT_EQ(r["total_cpu"], 3);
}

TEST_F(HandlerTest, QueryFailures) {
  open();
  // After Close every store call returns the "tsdb: store closed" error.
  ASSERT_FALSE(store->Close());
  auto w = get("/api/v1/metrics/history/system");
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(),
            R"({"error":{"code":"Internal Server Error","message":"query failed: tsdb: store closed"},"success":false})"
            "\n");
  EXPECT_EQ(get("/api/v1/metrics/history/workload/w1").code(), 500);
  tests::kit::LogCapture log;
  // The summary is still 200 with the demonstration figures, while the failure shows up only in
  // the log.
  auto summary = get("/api/v1/metrics/summary");
  EXPECT_EQ(summary.code(), 200);
  EXPECT_NE(summary.body().find(R"("total_workloads":4)"), std::string::npos);
  EXPECT_NE(log.text().find("[tsdb] summary query failed: tsdb: store closed"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::tsdb
