/*
 * Tests of the metrics collector's Update, render and HTTP handlers. Each test builds a fresh
 * collector with NewCollector, feeds Snapshots through Update, and then inspects the text
 * exposition from render or the body that Handler writes into a ResponseRecorder. Together they
 * pin several rules. Gauge series follow only the latest snapshot. Counters add only the growth of
 * their source totals. Histograms skip zero figures. Invalid UTF-8 in labels is replaced. A family
 * name cannot be registered twice. The JSON summary has a fixed shape, and promtool accepts the
 * page.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "pkg/metrics/collector.hpp"
#include "pkg/metrics/handler.hpp"
#include "platform/http/recorder.hpp"
#include "platform/proc/proc.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::metrics {
namespace {

using namespace std::chrono_literals;

// The appended newline anchors the end of the value, so "x 1" cannot match a line reading "x 10".
// The start of the line is not anchored, so a longer metric name ending in the same text would
// also match.
bool has(const std::string& page, const std::string& line) { return page.find(line + "\n") != std::string::npos; }

// Workload tuples are ordered Name, Status, Mode, CPUPercent, MemoryBytes, MemoryLimitMB. The
// second Update drops "db" and moves "web" to "stopped", and every series of the first snapshot
// must then be gone.
TEST(Update, WorkloadSeriesFollowTheLatestSnapshot) {
  auto c = NewCollector();
  c->Update({.Workloads = {{"web", "running", "container", 1.5, 100, 200}, {"db", "running", "container", 2, 10, 20}}});
  c->Update({.Workloads = {{"web", "stopped", "container", 0, 0, 200}}});
  const std::string page = c->render();
  // The MemoryLimitMB field of 200 is published unscaled, as 200, under the bytes-named gauge.
  EXPECT_TRUE(has(page, R"(jorv_workload_memory_limit_bytes{mode="container",name="web",status="stopped"} 200)")) << page;
  EXPECT_EQ(page.find(R"(name="db")"), std::string::npos);
  // No series carries status="running", not even a zero-valued workloads_total count, so the
  // per-status count family is also rebuilt from the latest snapshot.
  EXPECT_EQ(page.find(R"(status="running")"), std::string::npos);
  EXPECT_TRUE(has(page, R"(jorv_workloads_total{status="stopped"} 1)"));
}

// The counter tracks increases of a source total. When the total drops (8 to 2), nothing is added
// and the lower total becomes the new baseline. The next total of 4 therefore adds 2, reaching 10,
// rather than waiting to pass 8 again.
TEST(Update, CountersAddOnlyTheGrowthOfTheirTotals) {
  auto c = NewCollector();
  const std::int64_t totals[] = {5, 8, 8, 2, 4};
  const double counted[] = {5, 8, 8, 8, 10};  // adds 5, 3, 0, 0, 2
  for (std::size_t i = 0; i < std::size(totals); ++i) {
    Snapshot s;
    s.S2Z.TotalFreezes = totals[i];
    s.Desktop.FreezeThawCounts = {{"freeze", totals[i]}};
    c->Update(s);
    const std::string page = c->render();
    char want[128];
    // %g prints whole numbers without a fraction ("8", "10"), which is the form these expectations
    // are written in.
    std::snprintf(want, sizeof want, "jorv_s2z_freezes_total %g", counted[i]);
    EXPECT_TRUE(has(page, want)) << i << "\n" << page;
    std::snprintf(want, sizeof want, "jorv_desktop_freeze_thaw_total{operation=\"freeze\"} %g", counted[i]);
    EXPECT_TRUE(has(page, want)) << i;
  }
}

// A figure of zero is not observed. The unlabelled thaw-latency histogram is still exposed with a
// zero count. The per-instance display-latency histogram has no series at all until its first
// positive observation.
TEST(Update, HistogramsObserveOnlyPositiveFigures) {
  auto c = NewCollector();
  Snapshot s;
  s.S2Z.AvgThawLatencyMs = 0;
  s.Desktop.PerInstance = {{.AppName = "gimp", .Protocol = "vnc", .Backend = "pulse", .GPUVendor = "intel",
                            .DisplayLatencyMs = 0, .AudioQuality = 1, .LaunchMs = 0}};
  c->Update(s);
  std::string page = c->render();
  EXPECT_TRUE(has(page, "jorv_s2z_thaw_latency_ms_count 0"));
  EXPECT_EQ(page.find("jorv_desktop_display_latency_ms_count{"), std::string::npos);
  // AudioQuality is a plain gauge, so its value 1 is published whatever its size, labelled only by
  // app_name and backend.
  EXPECT_TRUE(has(page, R"(jorv_desktop_audio_quality{app_name="gimp",backend="pulse"} 1)"));
  s.S2Z.AvgThawLatencyMs = 12;
  s.Desktop.PerInstance[0].DisplayLatencyMs = 7;
  c->Update(s);
  page = c->render();
  // One positive average per Update adds exactly one observation, so the count reads 1 after the
  // second run.
  EXPECT_TRUE(has(page, "jorv_s2z_thaw_latency_ms_count 1"));
  EXPECT_TRUE(has(page, R"(jorv_desktop_display_latency_ms_count{app_name="gimp",protocol="vnc"} 1)"));
}

TEST(Update, InvalidUTF8InLabelsBecomesTheReplacementCharacter) {
  auto c = NewCollector();
  // The literal is split so the hex escape ends after \xff; written as one literal, "\xffb" would
  // be read as a single escape.
  c->Update({.Workloads = {{"we\xff" "b", "running", "container", 1, 1, 1}}});
  // EF BF BD is the UTF-8 encoding of U+FFFD, standing in place of the single invalid byte.
  EXPECT_TRUE(has(c->render(), "jorv_workload_cpu_usage_percent{mode=\"container\",name=\"we\xEF\xBF\xBD" "b\",status=\"running\"} 1"));
  auto handler = c->InstrumentHandler([](platform::http::ResponseWriter& w, platform::http::Request&) { w.writeHeader(401); });
  platform::http::ResponseRecorder w;
  auto r = platform::http::newRequest("GET", "/api/v1/x%FFy");
  // The path field is overwritten with the raw byte, so the label code, and not the URL parser, is
  // what meets the invalid UTF-8.
  r.path = "/api/v1/x\xffy";  // as the server decodes it
  handler(w, r);
  // The status the wrapped handler wrote (401) becomes the status_code label of the request
  // series.
  EXPECT_NE(c->render().find("path=\"/api/v1/x\xEF\xBF\xBDy\",status_code=\"401\""), std::string::npos) << c->render();
}

// The collector has already registered this name in its registry, so prometheus-cpp rejects a
// second family with invalid_argument.
TEST(Collector, ARepeatedFamilyThrows) {
  auto c = NewCollector();
  EXPECT_THROW(prometheus::BuildGauge().Name("jorv_workloads_total").Help("x").Register(c->registry()),
               std::invalid_argument);
}

// The expected JSON shows that the summary exists before any Update. The empty desktop instance
// map encodes as null, and Cache-Control is checked on every call.
TEST(Handler, JSONSummaryBeforeAndAfterAnUpdate) {
  auto c = NewCollector();
  Handler h(c);
  auto json = [&] {
    platform::http::ResponseRecorder w;
    auto r = platform::http::newRequest("GET", "/api/v1/metrics/json");
    h.handleJSON(w, r);
    EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "no-cache");
    return w.body();
  };
  EXPECT_EQ(json(),
            R"({"workloads":{"running":0,"stopped":0,"error":0,"total":0},"s2z":{"frozen_containers":0,"running_containers":0,"memory_saved_bytes":0,"total_freezes":0,"total_thaws":0},"metering":{"conversions_today":0,"deploys_today":0,"active_keys":0},"compliance":{"cves":{"critical":0,"high":0,"medium":0,"low":0},"total_images":0,"attested_percent":0},"desktop":{"instances":null,"cas_dedup_ratio":0,"cas_bytes_saved":0,"instance_count":0}})"
            "\n");
  Snapshot s{.Workloads = {{.Status = "running"}, {.Status = "frozen"}, {.Status = "error"}}};
  s.Compliance.CriticalCVEs = 3;
  s.Desktop.Instances = {{"running", 2}};
  c->Update(s);
  const std::string after = json();
  // "frozen" has no key of its own among running, stopped and error, so it is counted only in
  // total: three workloads, with 1 running and 1 error.
  EXPECT_NE(after.find(R"("workloads":{"running":1,"stopped":0,"error":1,"total":3})"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("cves":{"critical":3,)"), std::string::npos);
  EXPECT_NE(after.find(R"("instances":{"running":2})"), std::string::npos);
}

// promtool accepts the page; its lint lines come only from the known names:
// six gauges named "_total" and three names ending "_ms".
TEST(Handler, PromtoolAcceptsTheExposition) {
  // The snapshot fills the labelled families (workload, desktop instance, instance status) so that
  // they appear on the page promtool checks.
  auto c = NewCollector();
  Snapshot s{.Workloads = {{"web", "running", "container", 1, 2, 3}}};
  s.S2Z = {.TotalFreezes = 2, .AvgThawLatencyMs = 4};
  s.Desktop.PerInstance = {{.AppName = "gimp", .DisplayLatencyMs = 3, .LaunchMs = 200}};
  s.Desktop.Instances = {{"running", 1}};
  c->Update(s);
  Handler h(c);
  platform::http::ResponseRecorder w;
  auto r = platform::http::newRequest("POST", "/api/v1/metrics");
  // The exposition handler is called directly with a POST request; only its output is checked
  // here.
  h.handleExposition(w, r);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), kExpositionContentType);
  tests::kit::TempDir dir;
  const auto page = dir.write("page.txt", w.body());
  // The page is piped to promtool through sh from a temporary file, under a 30-second deadline, so
  // a stuck tool fails the test instead of hanging it.
  auto run = platform::proc::run(platform::Context::background().withTimeout(30s),
                                 {"sh", "-c", "promtool check metrics < " + page.string()});
  ASSERT_TRUE(run.ok());
  // Exit code 3 is accepted alongside 0. Every line promtool prints must then match one of the two
  // known complaints.
  ASSERT_TRUE(run->exitCode == 0 || run->exitCode == 3) << run->out << run->err;
  std::string lint = run->out + run->err;
  // Splits the output on newlines. A last line without a newline ends at size(), and setting `at`
  // to end+1 then stops the loop.
  for (std::size_t at = 0, end; at < lint.size(); at = end + 1) {
    end = lint.find('\n', at);
    if (end == std::string::npos) end = lint.size();
    const std::string line = lint.substr(at, end - at);
    if (line.empty()) continue;
    const std::string name = line.substr(0, line.find(' '));
    // A line counts as known only when both the metric-name suffix and the message text match, so
    // a "_total" name with any other complaint fails.
    const bool known = (name.ends_with("_total") && line.find("non-counter metrics should not have \"_total\" suffix") != std::string::npos) ||
                       (name.ends_with("_ms") && line.find("abbreviated units") != std::string::npos);
    EXPECT_TRUE(known) << "[" << line << "]";
  }
}

}  // namespace
}  // namespace ostrel::metrics
