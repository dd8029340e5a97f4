/*
 * Checks the monitoring feed three ways: parseFeedRows against the poller's strict
 * tsdb::parseWorkloadList on the same tool output, controllerRows on already decoded controller
 * items, and updateMonitoringSnapshots end to end, from the sources to the rendered metrics and
 * the active alerts. The FeedRun fixture assembles every source the feed reads, backed by stub
 * programs: a jorv-list answer that each test sets, a systemctl script with fixed memory figures,
 * and a ledger URL on port 1 of the loopback address. Each end-to-end test runs the feed once,
 * then searches the collector's rendered page for exact sample lines.
 */
#include "cmd/ostrel-api/monitoring/feed.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/tsdb/poller.hpp"
#include "tests/kit/stub_programs.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::monitoring {
namespace {

using namespace std::chrono_literals;

// The same tool output through the poller's strict reader and the feed's
// lenient one.
TEST(FeedRows, OneOutputThroughBothParsers) {
  // One tool output, whether the strict parser accepts it, and the rows the lenient parser must
  // return for it.
  struct Case {
    const char* name;
    std::string_view output;
    bool strictOK;
    std::vector<WorkloadRow> lenient;
  };
  // Read across a row: strict rejects a fractional memory_usage, while lenient keeps a's
  // memory_limit 9, zeroes the 1.5 and still returns b from its id alone; an exponent form such as
  // 1e3, or a value of the wrong type, gives 0 or empty, yet a's status "up" survives; only "null"
  // passes strict, with no rows, and an object, non-JSON or empty output gives no rows.
  const Case cases[] = {
      {"valid", R"([{"id":"a","name":"web","status":"running","mode":"container","cpu_usage":1,"memory_usage":5,"memory_limit":9}])",
       true, {{"a", "web", "running", "container", 1, 5, 9}}},
      {"fraction in memory", R"([{"id":"a","memory_usage":1.5,"memory_limit":9},{"id":"b"}])", false,
       {{"a", "", "", "", 0, 0, 9}, {"b"}}},
      {"exponent and wrong types", R"([{"id":"a","memory_limit":1e3,"name":7,"cpu_usage":"x","status":"up"}])", false,
       {{"a", "", "up", "", 0, 0, 0}}},
      {"null", "null", true, {}},
      {"an object", R"({"id":"a"})", false, {}},
      {"not JSON", "oops", false, {}},
      {"empty", "", false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tsdb::parseWorkloadList(c.output).ok(), c.strictOK) << c.name;
    EXPECT_EQ(parseFeedRows(c.output), c.lenient) << c.name;
  }
}

// controllerRows works on items the JSON decoder already built and is looser than parseFeedRows:
// 1.9e3 becomes 1900, the numeric id 7 becomes "7", absent strings read "<nil>", and the string
// memory_limit "x" gives 0.
TEST(FeedRows, ControllerItems) {
  auto items = platform::json::decodeBody(
      R"([{"id":"a","name":"web","status":"running","mode":"container","cpu_usage":2.5,"memory_usage":1.9e3,"memory_limit":"x"},)"
      R"({"id":7,"cpu_usage":3}])");
  // Stop here if decoding failed, since the next line dereferences items.
  ASSERT_TRUE(items);
  EXPECT_EQ(controllerRows(*items), (std::vector<WorkloadRow>{{"a", "web", "running", "container", 2.5, 1900, 0},
                                                               {"7", "<nil>", "<nil>", "<nil>", 0, 0, 0}}));
}

class FeedRun : public ::testing::Test {
 protected:
  // The cli backend sends workload listing through the stub jorv, and the ledger URL points at
  // port 1 on loopback, which the tests treat as unreachable.
  FeedRun() {
    settings = std::make_shared<platform::settings::Values>(std::map<std::string, std::string, std::less<>>{
        {"JORV_WORKLOAD_BACKEND", "cli"}, {"LEDGER_URL", "http://127.0.0.1:1"}});
    // systemctl: a unit with 512 MiB of memory allowed and 7 bytes in use.
    const auto systemctl = stubs.binDir() / "systemctl";
    dir.write("systemctl", "#!/bin/sh\nprintf 'LoadState=loaded\\nActiveState=active\\nMemoryCurrent=7\\nMemoryMax=536870912\\n'\n");
    // The script is written into the temp dir, copied into the stub bin dir, then made executable
    // by its owner; without the permission change the copy could not run.
    std::filesystem::copy_file(dir / "systemctl", systemctl);
    std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
    controller = std::make_unique<workloads::ControllerClient>(settings);
    compliance = std::make_unique<ostrel::compliance::Service>(ostrel::compliance::NewLedgerClient(*settings));
    alerts = alerting::NewEngine({.configPath = (dir / "rules.json").string()});
    meter = metering::New();
  }
  FeedSources sources() {
    return {*controller, registry, runner, settings, dir.path(), s2z, *meter, *compliance, *collector, *alerts};
  }

  // stubs and dir come first among the members, so they are built before the rest and torn down
  // last; s2z's initializer reads dir.path(), which works only because dir is declared above it.
  tests::kit::StubPrograms stubs;
  tests::kit::TempDir dir;
  std::shared_ptr<platform::settings::Values> settings;
  std::unique_ptr<workloads::ControllerClient> controller;
  workloads::Registry registry;
  workloads::CliRunner runner{10s};
  s2z::Manager s2z{s2z::DefaultConfig("native-linux"), "native-linux", dir.path()};
  std::unique_ptr<metering::Meter> meter;
  std::unique_ptr<ostrel::compliance::Service> compliance;
  std::shared_ptr<metrics::Collector> collector = metrics::NewCollector();
  std::unique_ptr<alerting::Engine> alerts;
};

TEST_F(FeedRun, ToolRowsReachTheMetricsAndTheAlerts) {
  stubs.answer("jorv-list",
               R"([{"id":"w1","name":"web","status":"running","mode":"container","cpu_usage":1.5,"memory_usage":0,"memory_limit":0},)"
               R"({"id":"w2","name":"","status":"stopped","mode":"container","memory_usage":9,"memory_limit":268435456}])");
  updateMonitoringSnapshots(sources());
  const std::string page = collector->render();
  // For web, whose listed memory figures are both 0, the page shows the stub systemctl's MemoryMax
  // 536870912 and MemoryCurrent 7; for the stopped w2, its own listed limit of 268435456 stays.
  EXPECT_NE(page.find(R"(jorv_workload_memory_limit_bytes{mode="container",name="web",status="running"} 536870912)"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(R"(jorv_workload_memory_usage_bytes{mode="container",name="web",status="running"} 7)"),
            std::string::npos);
  EXPECT_NE(page.find(R"(jorv_workload_memory_limit_bytes{mode="container",name="",status="stopped"} 268435456)"),
            std::string::npos);
  // The unreachable ledger gives the demonstration dashboard: 3 critical CVEs.
  EXPECT_NE(page.find(R"(jorv_compliance_cves_total{severity="critical"} 3)"), std::string::npos);
  // Passes if any active alert came from the rule named Critical CVE Found.
  bool critical = false;
  for (const auto& a : alerts->GetActiveAlerts()) critical |= a.ruleName == "Critical CVE Found";
  EXPECT_TRUE(critical);
}

TEST_F(FeedRun, WithoutRowsTheMetricsShowTheDemonstrationRows) {
  // Empty output, stderr "down" and exit status 1 make the listing fail, so the feed has no tool
  // rows and falls back to the four named demonstration rows, which the JSON summary counts as a
  // total of 4.
  stubs.answer("jorv-list", "", "down", 1);
  updateMonitoringSnapshots(sources());
  const std::string page = collector->render();
  for (const char* name : {"nginx-demo", "postgres-demo", "redis-cache", "node-api"}) {
    EXPECT_NE(page.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  }
  EXPECT_NE(collector->jsonSummary().dump().find(R"("total":4)"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::app::monitoring
