#include "pkg/alerting/engine.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::alerting {

using platform::Error;

namespace {

bool compare(double value, std::string_view op, double threshold) {
  if (op == "gt") return value > threshold;
  if (op == "lt") return value < threshold;
  if (op == "eq") return value == threshold;
  if (op == "gte") return value >= threshold;
  if (op == "lte") return value <= threshold;
  return false;
}

// "" and "0" are zero, and so is a text that does not parse.
platform::timefmt::Duration parseDuration(std::string_view text) {
  auto d = platform::timefmt::parseDuration(text);
  return d ? *d : platform::timefmt::Duration::zero();
}

std::string labelsKey(const Labels& labels) {
  const auto it = labels.find("workload_id");
  return it == labels.end() ? std::string() : it->second;
}

Error notFound(std::string_view id) {
  return Error::withCause("rule " + platform::strfmt::quote(id) + " not found", kRuleNotFound);
}

AlertRule defaultRule(std::string name, std::string description, std::string type, std::string metric,
                      double threshold, std::string op, std::string duration, ZonedTime now) {
  return {.id = generateID("rule_", now.time),
          .name = std::move(name),
          .description = std::move(description),
          .enabled = true,
          .type = std::move(type),
          .condition = {.metric = std::move(metric), .op = std::move(op), .threshold = threshold, .duration = std::move(duration)},
          .actions = std::vector<Action>{{.type = "log", .config = ActionConfig{}}},
          .createdAt = now,
          .updatedAt = now};
}

}  // namespace

std::vector<AlertRule> defaultRules(ZonedTime now) {
  return {
      defaultRule("High CPU Usage", "Fires when any workload exceeds 90% CPU for 5 minutes", "threshold", "cpu_usage",
                  90, "gt", "5m", now),
      defaultRule("Memory Critical", "Fires when any workload exceeds 95% memory for 2 minutes", "threshold",
                  "memory_percent", 95, "gt", "2m", now),
      defaultRule("Critical CVE Found", "Fires immediately when any critical CVE is detected", "compliance",
                  "cve_critical", 0, "gt", "0", now),
      defaultRule("Workload Down", "Fires when a workload is down for 1 minute", "heartbeat", "workload_down", 1, "eq",
                  "1m", now),
      defaultRule("Slow Thaw", "Fires immediately when average S2Z thaw latency exceeds 500ms", "s2z", "thaw_latency",
                  500, "gt", "0", now),
  };
}

Engine::Engine(RulesFile file, std::vector<AlertRule> rules, Notifier notifier, platform::Clock clock)
    : rules_(std::move(rules)),
      history_(kMaxHistory),
      file_(std::move(file)),
      notifier_(std::move(notifier)),
      clock_(std::move(clock)) {}

ZonedTime Engine::now() const { return platform::timefmt::inLocalZone(clock_()); }

std::vector<Engine::Match> Engine::evaluateRule(const AlertRule& rule, const EvalSnapshot& snap) {
  const RuleCondition& c = rule.condition;
  std::vector<Match> out;
  const auto perWorkload = [&](const char* severity, auto value, auto message) {
    for (const WorkloadState& w : snap.workloads) {
      if (!c.workloadID.empty() && w.id != c.workloadID) continue;
      if (!compare(value(w), c.op, c.threshold)) continue;
      out.push_back({.labels = {{"workload_id", w.id}, {"workload_name", w.name}}, .severity = severity, .message = message(w)});
    }
  };
  const auto global = [&](double value, const char* severity, const char* source, std::string message) {
    if (compare(value, c.op, c.threshold)) out.push_back({.labels = {{"source", source}}, .severity = severity, .message = std::move(message)});
  };

  if (c.metric == "cpu_usage") {
    perWorkload("high", [](const WorkloadState& w) { return w.cpuUsage; }, [&](const WorkloadState& w) {
      return fmt::format("CPU usage {:.1f}% on {} exceeds threshold {:.1f}%", w.cpuUsage, w.name, c.threshold);
    });
  } else if (c.metric == "memory_percent") {
    perWorkload("critical", [](const WorkloadState& w) { return w.memoryPercent; }, [&](const WorkloadState& w) {
      return fmt::format("Memory usage {:.1f}% on {} exceeds threshold {:.1f}%", w.memoryPercent, w.name, c.threshold);
    });
  } else if (c.metric == "workload_down") {
    perWorkload(
        "critical",
        [](const WorkloadState& w) { return w.status == "stopped" || w.status == "error" || w.status == "crashed" ? 1.0 : 0.0; },
        [](const WorkloadState& w) { return fmt::format("Workload {} is {}", w.name, w.status); });
  } else if (c.metric == "cve_critical") {
    const auto n = snap.compliance.criticalCVEs;
    global(static_cast<double>(n), "critical", "compliance", fmt::format("{} critical CVEs found (threshold: {:.0f})", n, c.threshold));
  } else if (c.metric == "cve_high") {
    const auto n = snap.compliance.highCVEs;
    global(static_cast<double>(n), "high", "compliance", fmt::format("{} high CVEs found (threshold: {:.0f})", n, c.threshold));
  } else if (c.metric == "thaw_latency") {
    const double ms = snap.s2zStats.avgThawMs;
    global(ms, "medium", "s2z", fmt::format("Average thaw latency {:.0f}ms exceeds threshold {:.0f}ms", ms, c.threshold));
  }
  return out;
}

void Engine::deliver(const platform::Context& ctx, const std::vector<Delivery>& deliveries) const {
  for (const Delivery& d : deliveries) {
    if (Error err = notifier_.Notify(ctx, d.alert, d.actions)) {
      platform::log::printf("[alerting] notification error for alert {}: {}", d.alert.id, err);
    }
  }
}

void Engine::appendHistory(const Alert& alert) {
  history_[historyIdx_ % kMaxHistory] = alert;
  ++historyIdx_;
}

void Engine::Evaluate(const EvalSnapshot& snapshot, const platform::Context& ctx) {
  deliver(ctx, decide(snapshot));
}

std::vector<Engine::Delivery> Engine::decide(const EvalSnapshot& snapshot) {
  std::unique_lock lock(mu_);
  std::vector<Delivery> deliveries;
  const ZonedTime now = this->now();
  std::set<std::string, std::less<>> seen;

  for (const AlertRule& rule : rules_) {
    if (!rule.enabled) continue;
    for (Match& m : evaluateRule(rule, snapshot)) {
      std::string key = rule.id + ":" + labelsKey(m.labels);
      seen.insert(key);
      if (auto it = alerts_.find(key); it != alerts_.end()) {
        Alert& alert = it->second;
        if (alert.status != "resolved") continue;  // still firing: no repeat
        pending_.erase(key);
        alert.status = "firing";
        alert.firedAt = now;
        alert.resolvedAt.reset();
        alert.message = std::move(m.message);
        alert.severity = std::move(m.severity);
        alert.lastNotified = now;
        appendHistory(alert);
        deliveries.push_back({alert, rule.actions});
        continue;
      }
      const auto wait = parseDuration(rule.condition.duration);
      if (wait > platform::timefmt::Duration::zero()) {
        const auto p = pending_.find(key);
        if (p == pending_.end()) {
          pending_.emplace(key, now.time);
          continue;
        }
        if (now.time - p->second < wait) continue;
      }
      pending_.erase(key);
      Alert alert{.id = generateID("alt_", now.time),
                  .ruleID = rule.id,
                  .ruleName = rule.name,
                  .status = "firing",
                  .severity = std::move(m.severity),
                  .message = std::move(m.message),
                  .labels = std::move(m.labels),
                  .firedAt = now,
                  .lastNotified = now};
      const Alert& stored = alerts_.emplace(std::move(key), std::move(alert)).first->second;
      appendHistory(stored);
      deliveries.push_back({stored, rule.actions});
    }
  }

  for (auto& [key, alert] : alerts_) {
    if (alert.status != "firing" || seen.contains(key)) continue;
    alert.status = "resolved";
    alert.resolvedAt = now;
    appendHistory(alert);
  }
  std::erase_if(pending_, [&](const auto& entry) { return !seen.contains(entry.first); });
  return deliveries;
}

std::vector<Alert> Engine::GetActiveAlerts() const {
  std::shared_lock lock(mu_);
  std::vector<Alert> out;
  for (const auto& [key, alert] : alerts_) {
    if (alert.status == "firing") out.push_back(alert);
  }
  return out;
}

std::vector<Alert> Engine::GetAlertHistory(std::int64_t limit) const {
  std::shared_lock lock(mu_);
  if (limit <= 0) limit = kDefaultHistoryLimit;
  const std::uint64_t n =
      std::min<std::uint64_t>({historyIdx_, kMaxHistory, static_cast<std::uint64_t>(limit)});
  std::vector<Alert> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(history_[(historyIdx_ - 1 - i) % kMaxHistory]);
  return out;
}

std::vector<AlertRule> Engine::GetRules() const {
  std::shared_lock lock(mu_);
  return rules_;
}

Error Engine::persistRules() const { return file_.save(rules_); }

Error Engine::AddRule(AlertRule rule) {
  std::unique_lock lock(mu_);
  const ZonedTime now = this->now();
  if (rule.id.empty()) rule.id = generateID("rule_", now.time);
  rule.createdAt = now;
  rule.updatedAt = now;
  rules_.push_back(std::move(rule));
  Error err = persistRules();
  if (err.is(kRulesTooLarge)) rules_.pop_back();  // memory stays bounded by what the file can hold
  return err;
}

Error Engine::UpdateRule(std::string_view id, AlertRule rule) {
  std::unique_lock lock(mu_);
  const auto it = std::find_if(rules_.begin(), rules_.end(), [&](const AlertRule& r) { return r.id == id; });
  if (it == rules_.end()) return notFound(id);
  rule.id = std::string(id);
  rule.createdAt = it->createdAt;
  rule.updatedAt = now();
  AlertRule old = std::exchange(*it, std::move(rule));
  Error err = persistRules();
  if (err.is(kRulesTooLarge)) *it = std::move(old);
  return err;
}

Error Engine::DeleteRule(std::string_view id) {
  std::unique_lock lock(mu_);
  const auto it = std::find_if(rules_.begin(), rules_.end(), [&](const AlertRule& r) { return r.id == id; });
  if (it == rules_.end()) return notFound(id);
  rules_.erase(it);
  std::erase_if(alerts_, [&](const auto& entry) { return entry.second.ruleID == id; });
  return persistRules();
}

std::unique_ptr<Engine> NewEngine(const EngineSettings& settings, EngineOptions options) {
  RulesLocation location = settings.configPath.empty() ? resolveDefaultCfgPath(settings, options.roots)
                                                       : RulesLocation{settings.configPath, false};
  RulesFile file(std::move(location));
  const platform::TimePoint start = options.clock();
  RulesFile::Loaded loaded = file.load(start);
  std::vector<AlertRule> rules;
  if (loaded.loaded) {
    rules = std::move(loaded.rules);
  } else {
    platform::log::printf("[alerting] could not load rules from {}: {} \u2014 creating defaults", file.path().string(),
                          loaded.error);
    rules = defaultRules(platform::timefmt::inLocalZone(start));
    if (loaded.missing) {
      if (Error err = file.save(rules)) platform::log::printf("[alerting] could not persist default rules: {}", err);
    }
  }
  return std::make_unique<Engine>(std::move(file), std::move(rules),
                                  NewNotifier(EmailConfig{}, options.clock, options.webhookTimeout), options.clock);
}

}  // namespace ostrel::alerting
