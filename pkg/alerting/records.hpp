// The records of alerting: rules, alerts and the snapshot an evaluation
// tests, with their JSON forms.
//
// JSON (snake_case keys, members in record order, none omitted except an
// alert's `resolved_at` while it fires): a rule's `actions` and an action's
// `config` are null when never set and []/{} when set empty, in the rules
// file as on the wire; label and config maps list their keys in ascending
// order. Times carry the zone they were taken in (the server's local zone)
// or read in, with nanoseconds: "2026-12-14T19:27:28.5+05:30". Reading
// follows the decoder's rules: unknown members ignored, exact key then any
// letter case, null leaves a member at its zero value, a wrong JSON type (or
// a time that is not RFC 3339) fails the record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "platform/record/record.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::alerting {

using platform::timefmt::ZonedTime;
using ActionConfig = std::map<std::string, std::string, std::less<>>;
using Labels = std::map<std::string, std::string, std::less<>>;

struct RuleCondition {
  std::string metric{};  // cpu_usage, memory_percent, workload_down, cve_critical, cve_high, thaw_latency
  std::string op{};      // gt, lt, eq, gte, lte ("operator" on the wire)
  double threshold = 0;
  std::string duration{};    // "5m"; "" or "0": at once
  std::string workloadID{};  // per-workload metrics: only this workload when set
  template <class V>
  void visit(V& v) {
    v("metric", metric);
    v("operator", op);
    v("threshold", threshold);
    v("duration", duration);
    v("workload_id", workloadID);
  }
};

struct Action {
  std::string type{};                   // "log", "webhook" or "email"
  std::optional<ActionConfig> config{};  // see notifier.hpp
  template <class V>
  void visit(V& v) {
    v("type", type);
    v("config", config);
  }
};

struct AlertRule {
  std::string id{};
  std::string name{};
  std::string description{};
  bool enabled = false;
  std::string type{};  // free classification, not interpreted
  RuleCondition condition{};
  std::optional<std::vector<Action>> actions{};
  ZonedTime createdAt{};
  ZonedTime updatedAt{};
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("name", name);
    v("description", description);
    v("enabled", enabled);
    v("type", type);
    v("condition", condition);
    v("actions", actions);
    v("created_at", createdAt);
    v("updated_at", updatedAt);
  }
};

// One alert, and one entry of the history (the alert as it was then).
struct Alert {
  std::string id{};
  std::string ruleID{};
  std::string ruleName{};
  std::string status{};    // "firing" or "resolved"
  std::string severity{};  // "critical", "high", "medium"; "info" for test alerts
  std::string message{};
  Labels labels{};
  ZonedTime firedAt{};
  std::optional<ZonedTime> resolvedAt{};  // omitted while firing
  ZonedTime lastNotified{};
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("rule_id", ruleID);
    v("rule_name", ruleName);
    v("status", status);
    v("severity", severity);
    v("message", message);
    v("labels", labels);
    v("fired_at", firedAt);
    v("resolved_at", resolvedAt, platform::record::kOmitEmpty);
    v("last_notified", lastNotified);
  }
};

struct WorkloadState {
  std::string id{};
  std::string name{};
  std::string status{};
  double cpuUsage = 0;  // percent
  std::int64_t memoryUsage = 0;
  std::int64_t memoryLimit = 0;
  double memoryPercent = 0;  // of the limit; 0 without one
};

struct S2ZState {
  std::int64_t frozenCount = 0;
  std::int64_t runningCount = 0;
  double avgThawMs = 0;
  std::int64_t memorySaved = 0;
};

struct ComplianceState {
  std::int64_t criticalCVEs = 0;
  std::int64_t highCVEs = 0;
  std::int64_t mediumCVEs = 0;
  std::int64_t lowCVEs = 0;
  double attestedPct = 0;
};

// What one evaluation tests.
struct EvalSnapshot {
  std::vector<WorkloadState> workloads{};
  S2ZState s2zStats{};
  ComplianceState compliance{};
};

platform::json::Value toJson(const AlertRule& rule);
platform::json::Value toJson(const Alert& alert);
// A JSON array of `items`.
template <class T>
platform::json::Value toJsonList(const std::vector<T>& items) {
  platform::json::Value list = platform::json::Value::array();
  for (const T& item : items) list.push_back(toJson(item));
  return list;
}

// A rule from a decoded JSON object.
platform::Result<AlertRule> ruleFromJson(const platform::json::Value& value);

// The rules file: a JSON array of rules, two-space indentation, no final
// line break.
std::string encodeRulesFile(const std::vector<AlertRule>& rules);
// Any JSON array of rules; null gives none. Errors name what is wrong.
platform::Result<std::vector<AlertRule>> decodeRulesFile(std::string_view text);

// `prefix` and 12 lowercase hex digits from the cryptographic source; when
// that fails, the prefix and the hex of the local time's twelve digits
// (yymmddhhmmss), so ids of one second are then equal.
std::string generateID(std::string_view prefix, platform::TimePoint now);

}  // namespace ostrel::alerting
