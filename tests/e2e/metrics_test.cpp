// The metrics history seen from outside: the store file right after start,
// the start-up lines, history and summary from the file, demonstration mode
// when the store cannot open, and a shutdown that kills a hung tool.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/json/json.hpp"
#include "tests/doubles/webhook_receiver.hpp"
#include "platform/proc/proc.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

using namespace std::chrono_literals;

// Two workloads the stub tool prints: w1 is running with cpu 2.5 and a memory limit of 200, and w2
// is stopped with a limit of 300. The summary checks below follow from these values: 2 in total, 1
// running, and a memory limit of 200 + 300 = 500.
constexpr std::string_view kList =
    R"([{"id":"w1","name":"web","status":"running","mode":"container","cpu_usage":2.5,"memory_usage":100,"memory_limit":200},)"
    R"({"id":"w2","name":"db","status":"stopped","mode":"container","cpu_usage":0,"memory_usage":0,"memory_limit":300}])";

// Runs the sqlite3 shell on the store file with a 20 second deadline and returns its standard
// output. On failure it returns the error message instead, so a comparison with an expected result
// fails rather than throws. The shell ends each row with a newline, which is why the expected
// strings carry "\n".
std::string sqlite(const std::filesystem::path& db, const std::string& sql) {
  auto r = platform::proc::run(platform::Context::background().withTimeout(20s), {"sqlite3", db.string(), sql});
  return r ? r->out : r.error().message();
}

// Fixture holding one server process per test, a temporary directory for the script tool (and, in
// some tests, the store) and the port the server listens on.
class MetricsHistory : public ::testing::Test {
 protected:
  // Starts the server with `jorv` played by a script with `body`.
  void start(const std::string& body, const std::filesystem::path& db,
             std::vector<std::pair<std::string, std::string>> extra = {}) {
    // The body becomes the jorv tool; the shebang line lets the server exec the file directly.
    const auto tool = dir.write("jorv", "#!/bin/sh\n" + body + "\n");
    // owner_all includes the execute bit, without which the server could not run the script.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    port = kit::freePort();
    // The three fixed variables go in front of any extra entries; the key k1 is what the keyed
    // alert routes check.
    extra.insert(extra.begin(), {{"JORV_API_KEYS", "k1"}, {"JORV_CLI", tool.string()}, {"JORV_METRICS_DB", db.string()}});
    proc = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port)}, .env = std::move(extra)});
    // start returns an error value that is empty on success, hence ASSERT_FALSE.
    const auto started = proc->start();
    ASSERT_FALSE(started) << started.message();
    // waitForPort also reports an error if the port never opens, and the server's stderr then
    // explains why.
    ASSERT_FALSE(proc->waitForPort(port)) << proc->stderrText();
  }
  // GETs an /api/v1 path without a key, expects 200 and returns the "result" member. A body that
  // does not decode gives an empty Value, so the later checks fail instead of reading missing
  // data.
  platform::json::Value get(const std::string& path) {
    auto r = kit::fetch("http://127.0.0.1:" + std::to_string(port) + "/api/v1" + path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    auto v = platform::json::decodeBody(r.body);
    return v ? (*v)["result"] : platform::json::Value();
  }

  kit::TempDir dir;
  unsigned short port = 0;
  std::unique_ptr<kit::BinaryProcess> proc;
};

TEST_F(MetricsHistory, ServesTheFirstBatchFromTheFile) {
  // The data subdirectory does not exist yet, so the store can open only if the server creates it.
  const auto db = dir / "data" / "metrics.db";
  start("echo '" + std::string(kList) + "'", db);
  // Polls up to 100 times at 50 ms, so at most 5 s, until the collector's first write shows
  // exactly one system row. The comparison is against the exact shell output "1\n".
  for (int i = 0; i < 100 && sqlite(db, "SELECT COUNT(*) FROM system_metrics;") != "1\n"; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  // The store must be in write-ahead-log mode; that mode lets this sqlite3 shell read while the
  // server writes.
  EXPECT_EQ(sqlite(db, "PRAGMA journal_mode;"), "wal\n");
  // One row per kList entry, in the order they were inserted.
  EXPECT_EQ(sqlite(db, "SELECT workload_id, status FROM workload_metrics ORDER BY id;"), "w1|running\nw2|stopped\n");

  const std::string err = proc->stderrText();
  // at moves to each match, so the start-up lines must appear in this order, with any other text
  // allowed between them. Each search starts at the previous match, not after it.
  std::size_t at = 0;
  for (const std::string& line : {"Metrics TSDB: " + db.string() + " (retention 30d)",
                                 std::string("Metrics collector: polling every 30s"),
                                 std::string("Jorv Ostrel API starting on"), std::string("MCP endpoint: "),
                                 std::string("Production monitoring: Prometheus /api/v1/metrics, TSDB "
                                             "/api/v1/metrics/history/*, Alerts /api/v1/alerts/*"),
                                 std::string("[server] Listening on")}) {
    const std::size_t found = err.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << err;
    at = found;
  }

  // From kList: 2 workloads, 1 running, limits 200 + 300 = 500.
  auto summary = get("/metrics/summary");
  EXPECT_EQ(summary["total_workloads"], 2);
  EXPECT_EQ(summary["running_workloads"], 1);
  EXPECT_EQ(summary["total_memory_limit"], 500);
  // The one collected point for w1 carries the cpu value 2.5 from kList.
  auto history = get("/metrics/history/workload/w1?range=1h");
  ASSERT_EQ(history["points"].size(), 1u);
  EXPECT_EQ(history["points"][0]["cpu_usage"], 2.5);
  EXPECT_EQ(get("/metrics/history/system")["points"].size(), 1u);

  // A SIGTERM shutdown must end with status 0 within 20 s.
  proc->signal(SIGTERM);
  EXPECT_EQ(proc->waitExit(20s), 0);
}

TEST_F(MetricsHistory, DemonstrationModeWhenTheStoreCannotOpen) {
  // A regular file named plain means dir/plain/metrics.db cannot be created, because a file cannot
  // hold children; this makes opening the store fail.
  dir.write("plain", "not a directory");
  start("echo '[]'", dir / "plain" / "metrics.db");
  const std::string err = proc->stderrText();
  // Only the prefix is checked, because the operating system's error text follows it.
  EXPECT_NE(err.find("WARN: metrics TSDB init failed (demo mode): tsdb: create data directory: "), std::string::npos)
      << err;
  EXPECT_NE(err.find("Metrics collector: disabled (TSDB unavailable, serving demo data)"), std::string::npos);
  // The demonstration data is pinned to exact values: 100 points for a 7d range, and a fixed
  // memory total.
  EXPECT_EQ(get("/metrics/history/system?range=7d")["points"].size(), 100u);
  EXPECT_EQ(get("/metrics/summary")["total_memory_usage"], 236978176);
}

TEST_F(MetricsHistory, ShutdownKillsAHungTool) {
  const auto marker = dir / "tool-ran";
  // The tool writes its own pid ($$) to the marker and then execs sleep. The recorded pid is
  // therefore the sleeping process itself, and the collector's fetch hangs on it.
  start("echo $$ > " + marker.string() + "; exec /bin/sleep 60", dir / "metrics.db");
  // Waits up to 100 × 50 ms = 5 s for the marker to be written.
  for (int i = 0; i < 100 && dir.read("tool-ran").empty(); ++i) std::this_thread::sleep_for(50ms);
  // stoi stops at the trailing newline that echo writes.
  const pid_t tool = std::stoi(dir.read("tool-ran"));
  const auto begin = std::chrono::steady_clock::now();
  proc->signal(SIGTERM);
  EXPECT_EQ(proc->waitExit(20s), 0);
  // Shutdown must not wait out the 60 s sleep; ending within 5 s shows that the tool was killed
  // rather than awaited.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_NE(proc->stderrText().find("[tsdb] collector: fetch workloads: exec jorv: signal: killed"), std::string::npos)
      << proc->stderrText();
  // Signal 0 sends nothing and only checks whether the pid still exists; a nonzero return means it
  // does not.
  EXPECT_NE(::kill(tool, 0), 0);  // killed and reaped before the exit
}

// One feed run, 15 seconds after start: the stub's workloads in the JSON
// summary and the exposition, the request counts by route pattern, the
// default "Critical CVE Found" rule firing on the unreachable ledger's
// demonstration dashboard, a "workload_down" rule without delay delivering
// its webhook for the stopped workload, and a real Prometheus scraping the
// exposition every second.
TEST_F(MetricsHistory, TheFirstFeedRunReachesTheMetricsAndTheAlerts) {
  // The cli backend makes the workload list come from the script. Port 1 is the ledger address
  // where nothing listens.
  start("echo '" + std::string(kList) + "'", dir / "metrics.db",
        {{"JORV_WORKLOAD_BACKEND", "cli"}, {"LEDGER_URL", "http://127.0.0.1:1"}});
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/v1";

  // Records webhook deliveries for each path, so the rule's action can be read back by its path.
  doubles::WebhookReceiver receiver;
  // The rule is created right after start, well before the first feed run. It fires when
  // workload_down equals 1 and posts to the receiver. Creating a rule needs the key and answers
  // 201.
  auto rule = kit::fetch(base + "/alerts/rules",
                         {.method = "POST",
                          .headers = {{"X-API-Key", "k1"}},
                          .body = R"({"id":"down","name":"Down now","enabled":true,"type":"heartbeat",)"
                                  R"("condition":{"metric":"workload_down","operator":"eq","threshold":1,"duration":"0"},)"
                                  R"("actions":[{"type":"webhook","config":{"url":")" +
                                  receiver.url("/status/204") + R"("}}]})"});
  ASSERT_EQ(rule.status, 201) << rule.body;

  const unsigned short promPort = kit::freePort();
  // Prometheus scrapes /api/v1/metrics on the server's port every 1 s.
  dir.write("prometheus.yml", "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: ostrel\n"
                              "    metrics_path: /api/v1/metrics\n    static_configs:\n      - targets: ['127.0.0.1:" +
                                  std::to_string(port) + "']\n");
  // Storage goes in the temporary directory, so each run starts with an empty Prometheus database.
  kit::BinaryProcess prometheus({.args = {"--config.file=" + (dir / "prometheus.yml").string(),
                                          "--storage.tsdb.path=" + (dir / "prom").string(),
                                          "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
                                 .binary = "/usr/bin/prometheus"});
  ASSERT_FALSE(prometheus.start());
  ASSERT_FALSE(prometheus.waitForPort(promPort)) << prometheus.stderrText();

  // Both calls carry no key and get 401. They also feed the per-route request counters, which are
  // checked later with a count of exactly 1 each.
  EXPECT_EQ(kit::fetch(base + "/metrics", {.method = "POST"}).status, 401);
  EXPECT_EQ(kit::fetch(base + "/workload/abc/logs").status, 401);
  platform::json::Value summary;
  // The test sleeps 14 s, then polls 30 × 500 ms, giving up to 15 s more for the total to reach 2.
  std::this_thread::sleep_for(14s);  // the first run comes 15 s after start
  for (int i = 0; i < 30; ++i) {
    auto r = kit::fetch(base + "/metrics/json");
    auto v = platform::json::decodeBody(r.body);
    if (v && (*v)["workloads"]["total"] == 2) {
      summary = *v;
      break;
    }
    std::this_thread::sleep_for(500ms);
  }
  // An ASSERT here stops the test when no summary arrived; dump shows whatever was stored.
  ASSERT_EQ(summary["workloads"]["running"], 1) << summary.dump();
  EXPECT_EQ(summary["workloads"]["stopped"], 1);
  EXPECT_EQ(summary["compliance"]["cves"]["critical"], 3);

  const std::string page = kit::fetch(base + "/metrics").body;
  // The logs request is counted under its literal path. The two 401 lines require a count of
  // exactly 1. The metrics/json line has no value because the poll loop may have called it many
  // times.
  for (const std::string& line : {
           std::string(R"(jorv_workload_cpu_usage_percent{mode="container",name="web",status="running"} 2.5)"),
           std::string(R"(jorv_workloads_total{status="stopped"} 1)"),
           std::string(R"(jorv_http_requests_total{method="GET",path="/api/v1/metrics/json",status_code="200"})"),
           std::string(R"(jorv_http_requests_total{method="POST",path="/api/v1/metrics",status_code="401"} 1)"),
           std::string(R"(jorv_http_requests_total{method="GET",path="/api/v1/workload/abc/logs",status_code="401"} 1)"),
       }) {
    EXPECT_NE(page.find(line), std::string::npos) << line << "\n" << page;
  }
  // The default rule's alert is listed by the keyed active-alerts route.
  auto active = kit::fetch(base + "/alerts/active", {.headers = {{"X-API-Key", "k1"}}});
  EXPECT_NE(active.body.find("Critical CVE Found"), std::string::npos) << active.body;
  // At least one delivery must exist, and the first must name db, the stopped workload from kList.
  auto hooks = receiver.deliveries("/status/204");
  ASSERT_FALSE(hooks.empty());
  EXPECT_NE(hooks[0].body.find("Workload db is stopped"), std::string::npos) << hooks[0].body;

  const std::string prom = "http://127.0.0.1:" + std::to_string(promPort) + "/api/v1/query?query=";
  std::string up, workloads;
  // Up to 40 × 250 ms = 10 s for Prometheus to finish a scrape. up must hold a sample whose value
  // is "1", and the workloads series must include the stopped label.
  for (int i = 0; i < 40; ++i) {
    up = kit::fetch(prom + "up").body;
    workloads = kit::fetch(prom + "jorv_workloads_total").body;
    if (up.find(R"("value":[)") != std::string::npos && up.find(R"(,"1"])") != std::string::npos &&
        workloads.find(R"("status":"stopped")") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_NE(up.find(R"(,"1"])"), std::string::npos) << up;
  EXPECT_NE(workloads.find(R"("status":"stopped")"), std::string::npos) << workloads;
}

}  // namespace
}  // namespace ostrel::tests
