#include "pkg/alerting/engine.hpp"

#include <gtest/gtest.h>

#include "tests/kit/log_capture.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::alerting {
namespace {

using namespace std::chrono;
using tests::kit::TempDir;

const platform::TimePoint kStart = sys_days{2026y / December / 14} + 12h;

// An engine over a rules file in a temporary directory whose clock the test
// moves.
class EngineTest : public ::testing::Test {
 protected:
  TempDir tmp_{"alert-engine"};
  platform::TimePoint now_ = kStart;
  std::unique_ptr<Engine> engine_ =
      NewEngine({.configPath = tmp_ / "rules.json"}, {.clock = [this] { return now_; }, .webhookTimeout = milliseconds(200)});

  // Only `rules`, replacing the defaults.
  void useRules(std::vector<AlertRule> rules) {
    for (const AlertRule& r : engine_->GetRules()) ASSERT_FALSE(engine_->DeleteRule(r.id));
    for (AlertRule& r : rules) ASSERT_FALSE(engine_->AddRule(std::move(r)));
  }
  void evaluateAfter(seconds step, const EvalSnapshot& snap) {
    now_ += step;
    engine_->Evaluate(snap);
  }
};

EvalSnapshot workloads(std::vector<WorkloadState> w) { return {.workloads = std::move(w)}; }
WorkloadState workload(std::string id, std::string status) { return {.id = id, .name = "name-" + id, .status = std::move(status)}; }

AlertRule rule(std::string id, std::string metric, std::string op, double threshold, std::string duration = "0") {
  return {.id = std::move(id),
          .name = "rule",
          .enabled = true,
          .condition = {.metric = std::move(metric), .op = std::move(op), .threshold = threshold, .duration = std::move(duration)}};
}

TEST_F(EngineTest, WorkloadDownFiresAfterAMinuteResolvesAndFiresAgainAtOnce) {
  ASSERT_EQ(engine_->GetRules()[3].name, "Workload Down");
  const EvalSnapshot down = workloads({workload("w1", "stopped")});
  const EvalSnapshot up = workloads({workload("w1", "running")});

  engine_->Evaluate(down);  // starts the minute
  for (int i = 2; i <= 4; ++i) {
    evaluateAfter(15s, down);
    EXPECT_TRUE(engine_->GetActiveAlerts().empty()) << "evaluation " << i;
  }
  evaluateAfter(15s, down);  // the fifth, 60 s after the first
  auto active = engine_->GetActiveAlerts();
  ASSERT_EQ(active.size(), 1u);
  const Alert fired = active[0];
  EXPECT_EQ(fired.ruleName, "Workload Down");
  EXPECT_EQ(fired.severity, "critical");
  EXPECT_EQ(fired.message, "Workload name-w1 is stopped");
  EXPECT_EQ(fired.labels, (Labels{{"workload_id", "w1"}, {"workload_name", "name-w1"}}));
  EXPECT_EQ(fired.firedAt.time, kStart + 60s);
  EXPECT_EQ(fired.lastNotified, fired.firedAt);
  EXPECT_FALSE(fired.resolvedAt);

  evaluateAfter(15s, up);
  EXPECT_TRUE(engine_->GetActiveAlerts().empty());
  evaluateAfter(15s, workloads({workload("w1", "crashed")}));  // no minute's wait the second time
  active = engine_->GetActiveAlerts();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].id, fired.id);
  EXPECT_EQ(active[0].message, "Workload name-w1 is crashed");

  const auto history = engine_->GetAlertHistory(10);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].status, "firing");
  EXPECT_EQ(history[1].status, "resolved");
  EXPECT_EQ(history[1].resolvedAt->time, kStart + 75s);
  EXPECT_EQ(history[2].firedAt.time, kStart + 60s);
}

TEST_F(EngineTest, PendingStartsAfreshWhenTheConditionBreaks) {
  useRules({rule("r", "workload_down", "eq", 1, "1m")});
  engine_->Evaluate(workloads({workload("w1", "stopped")}));
  evaluateAfter(30s, workloads({workload("w1", "running")}));
  evaluateAfter(30s, workloads({workload("w1", "stopped")}));  // the minute starts here
  evaluateAfter(45s, workloads({workload("w1", "error")}));
  EXPECT_TRUE(engine_->GetActiveAlerts().empty());
  evaluateAfter(15s, workloads({workload("w1", "error")}));
  EXPECT_EQ(engine_->GetActiveAlerts().size(), 1u);
}

TEST_F(EngineTest, DurationsThatFireAtOnce) {
  for (const char* duration : {"0", "", "300", "-5m", "soon"}) {
    useRules({rule("r", "cve_critical", "gt", 0, duration)});
    engine_->Evaluate({.compliance = {.criticalCVEs = 2}});
    EXPECT_EQ(engine_->GetActiveAlerts().size(), 1u) << '"' << duration << '"';
  }
}

TEST_F(EngineTest, MetricsOperatorsAndMessages) {
  const EvalSnapshot snap{.workloads = {{.id = "a", .name = "alpha", .status = "running", .cpuUsage = 95.25},
                                        {.id = "b", .name = "beta", .status = "error", .cpuUsage = 10, .memoryUsage = 1 << 30,
                                         .memoryLimit = 0, .memoryPercent = 0}},
                          .s2zStats = {.avgThawMs = 612.4},
                          .compliance = {.criticalCVEs = 3, .highCVEs = 7}};
  const struct {
    AlertRule rule;
    std::vector<std::string> messages;  // sorted
    std::string severity;
  } cases[] = {
      {rule("r", "cpu_usage", "gt", 90), {"CPU usage 95.2% on alpha exceeds threshold 90.0%"}, "high"},
      {rule("r", "cpu_usage", "lte", 95.25), {"CPU usage 10.0% on beta exceeds threshold 95.2%", "CPU usage 95.2% on alpha exceeds threshold 95.2%"}, "high"},
      // A workload without a memory limit is tested at 0 percent.
      {rule("r", "memory_percent", "eq", 0), {"Memory usage 0.0% on alpha exceeds threshold 0.0%", "Memory usage 0.0% on beta exceeds threshold 0.0%"}, "critical"},
      {rule("r", "memory_percent", "gt", 0), {}, ""},
      {rule("r", "workload_down", "gte", 1), {"Workload beta is error"}, "critical"},
      {rule("r", "cve_critical", "gt", 0), {"3 critical CVEs found (threshold: 0)"}, "critical"},
      {rule("r", "cve_high", "lt", 10), {"7 high CVEs found (threshold: 10)"}, "high"},
      {rule("r", "thaw_latency", "gt", 500), {"Average thaw latency 612ms exceeds threshold 500ms"}, "medium"},
      {rule("r", "disk_usage", "gt", 0), {}, ""},
      {rule("r", "cpu_usage", "GT", 0), {}, ""},
      {rule("r", "cpu_usage", "ne", 0), {}, ""},
  };
  for (const auto& c : cases) {
    useRules({c.rule});
    engine_->Evaluate(snap);
    auto active = engine_->GetActiveAlerts();
    std::vector<std::string> messages;
    for (const Alert& a : active) {
      messages.push_back(a.message);
      EXPECT_EQ(a.severity, c.severity) << c.rule.condition.metric;
    }
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, c.messages) << c.rule.condition.metric << " " << c.rule.condition.op;
  }

  AlertRule onlyB = rule("r", "cpu_usage", "gte", 0);
  onlyB.condition.workloadID = "b";
  useRules({onlyB, rule("c1", "cve_critical", "gt", 0), rule("c2", "cve_critical", "gt", 0)});
  engine_->Evaluate(snap);
  auto active = engine_->GetActiveAlerts();
  ASSERT_EQ(active.size(), 3u);  // one per key: "c1:", "c2:", "r:b"
  EXPECT_EQ(active[0].labels, (Labels{{"source", "compliance"}}));
  EXPECT_EQ(active[2].labels.at("workload_id"), "b");
}

TEST_F(EngineTest, HistoryRing) {
  useRules({rule("r", "cve_critical", "gt", 0)});
  // Each evaluation writes one entry: odd ones fire, even ones resolve.
  for (int i = 1; i <= 999; ++i) evaluateAfter(1s, {.compliance = {.criticalCVEs = i % 2}});
  EXPECT_EQ(engine_->GetAlertHistory(5000).size(), 999u);  // no empty slot of the ring shows
  for (int i = 1000; i <= 1003; ++i) evaluateAfter(1s, {.compliance = {.criticalCVEs = i % 2}});

  const auto entryTime = [](const Alert& a) { return a.status == "firing" ? a.firedAt.time : a.resolvedAt->time; };
  const auto five = engine_->GetAlertHistory(5);
  ASSERT_EQ(five.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(entryTime(five[i]), kStart + seconds(1003 - i)) << i;
  EXPECT_EQ(engine_->GetAlertHistory(0).size(), 50u);
  EXPECT_EQ(engine_->GetAlertHistory(-1).size(), 50u);
  const auto all = engine_->GetAlertHistory(5000);
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(entryTime(all.back()), kStart + 4s);
}

TEST_F(EngineTest, DisablingResolvesAndDeletingRemoves) {
  useRules({rule("keep", "cve_high", "gt", 0), rule("gone", "cve_critical", "gt", 0)});
  const EvalSnapshot snap{.compliance = {.criticalCVEs = 1, .highCVEs = 1}};
  engine_->Evaluate(snap);
  ASSERT_EQ(engine_->GetActiveAlerts().size(), 2u);

  AlertRule disabled = engine_->GetRules()[0];
  disabled.enabled = false;
  ASSERT_FALSE(engine_->UpdateRule("keep", disabled));
  ASSERT_FALSE(engine_->DeleteRule("gone"));
  EXPECT_EQ(engine_->GetActiveAlerts().size(), 1u);  // deleted at once
  evaluateAfter(15s, snap);
  EXPECT_TRUE(engine_->GetActiveAlerts().empty());
  const auto history = engine_->GetAlertHistory(10);
  ASSERT_EQ(history.size(), 3u);  // the resolution of "keep", then both firings
  EXPECT_EQ(history[0].ruleID, "keep");
  EXPECT_EQ(history[0].status, "resolved");
}

TEST_F(EngineTest, RuleChanges) {
  useRules({});
  AlertRule sent = rule("", "cpu_usage", "gt", 1);
  sent.createdAt = {kStart - 24h, 3600};
  ASSERT_FALSE(engine_->AddRule(sent));
  ASSERT_FALSE(engine_->AddRule(rule("dup", "cpu_usage", "gt", 1)));
  ASSERT_FALSE(engine_->AddRule(rule("dup", "cpu_usage", "gt", 2)));  // stored as a second rule
  auto rules = engine_->GetRules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_TRUE(rules[0].id.starts_with("rule_"));
  EXPECT_EQ(rules[0].createdAt.time, kStart);
  EXPECT_EQ(rules[0].updatedAt, rules[0].createdAt);

  now_ += 1h;
  ASSERT_FALSE(engine_->UpdateRule("dup", {}));  // an empty object: zero values, same id and creation time
  rules = engine_->GetRules();
  EXPECT_EQ(rules[1].id, "dup");
  EXPECT_EQ(rules[1].name, "");
  EXPECT_FALSE(rules[1].enabled);
  EXPECT_FALSE(rules[1].actions);
  EXPECT_EQ(rules[1].createdAt.time, kStart);
  EXPECT_EQ(rules[1].updatedAt.time, kStart + 1h);
  EXPECT_EQ(rules[2].condition.threshold, 2);

  for (const char* id : {"nope", "with \"quote\""}) {
    const auto update = engine_->UpdateRule(id, {});
    const auto del = engine_->DeleteRule(id);
    EXPECT_TRUE(update.is(kRuleNotFound));
    EXPECT_EQ(del.message(), update.message());
  }
  EXPECT_EQ(engine_->UpdateRule("with \"quote\"", {}).message(), "rule \"with \\\"quote\\\"\" not found");

  // Every change is in the file.
  auto onDisk = decodeRulesFile(tmp_.read("rules.json"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(encodeRulesFile(*onDisk), encodeRulesFile(engine_->GetRules()));
}

TEST_F(EngineTest, FailedNotificationIsLoggedAndTheAlertStillFires) {
  AlertRule r = rule("r", "cve_critical", "gt", 0);
  r.actions = std::vector<Action>{{.type = "pager"}};
  useRules({r});
  tests::kit::LogCapture log;
  engine_->Evaluate({.compliance = {.criticalCVEs = 1}});
  const auto active = engine_->GetActiveAlerts();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_NE(log.text().find("[alerting] notification error for alert " + active[0].id +
                            ": notification errors: pager: unknown action type: pager"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace ostrel::alerting
