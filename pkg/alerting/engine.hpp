// The alert engine: the rules, the alerts they made and a ring of the last
// kMaxHistory alert changes.
//
// Evaluate tests every enabled rule against a snapshot. A match of a rule
// and a workload (or of a global metric) is one alert key, "<rule id>:<workload
// id>", which stands for one alert for the life of the engine:
//   no alert -> pending (rules with a positive duration, until it has held
//   that long) -> firing (alert made, actions run, history entry) ->
//   resolved when a later evaluation no longer matches (history entry, no
//   notification) -> firing again at its next match, at once and under the
//   same alert id (history entry, actions run) -> ...
// A pending key that stops matching starts afresh. Disabled and changed
// rules resolve their firing alerts at the next evaluation; deleting a rule
// removes its alerts (the history keeps their entries).
//
// One reader-writer lock guards everything. Evaluate holds it exclusively
// while it decides which alerts change, and sends their notifications after
// releasing it, in the order the alerts changed; a rule change holds it
// through its file write. Reads take it shared and return copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/alerting/notifier.hpp"
#include "pkg/alerting/records.hpp"
#include "pkg/alerting/rules_file.hpp"
#include "platform/clock/clock.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::alerting {

inline constexpr std::size_t kMaxHistory = 1000;
inline constexpr std::int64_t kDefaultHistoryLimit = 50;

// The cause of UpdateRule's and DeleteRule's "rule %q not found".
inline const platform::Error kRuleNotFound("rule not found");

// The five rules a first start writes.
std::vector<AlertRule> defaultRules(ZonedTime now);

class Engine {
 public:
  // Over `file` (already loaded) with `rules`; stamps times from `clock`.
  Engine(RulesFile file, std::vector<AlertRule> rules, Notifier notifier, platform::Clock clock);

  // One evaluation, then the notifications it causes; deliveries stop when
  // `ctx` is done (those left fail at once and are logged).
  void Evaluate(const EvalSnapshot& snapshot, const platform::Context& ctx = platform::Context::background());

  // The firing alerts, in alert-key order.
  std::vector<Alert> GetActiveAlerts() const;
  // The newest min(limit, entries, kMaxHistory) history entries, newest
  // first; a limit of 0 or less counts as kDefaultHistoryLimit.
  std::vector<Alert> GetAlertHistory(std::int64_t limit) const;
  std::vector<AlertRule> GetRules() const;

  // Appends `rule` with a fresh "rule_" id when it has none (an id already
  // stored is stored again) and both times now, then saves. On a failed
  // save the change stays in memory and the error is returned, except when
  // the rules would outgrow the file (kRulesTooLarge): then nothing changes.
  platform::Error AddRule(AlertRule rule);
  // Replaces the first rule with `id` whole, keeping its id and creation
  // time; "rule %q not found" (cause kRuleNotFound) when none. Saves as AddRule.
  platform::Error UpdateRule(std::string_view id, AlertRule rule);
  // Removes the first rule with `id` and its alerts; errors as UpdateRule.
  platform::Error DeleteRule(std::string_view id);

  // The notifier, read-only: usable without the lock.
  const Notifier& notifier() const { return notifier_; }
  // The clock's time in the local zone.
  ZonedTime now() const;
  const std::filesystem::path& configPath() const { return file_.path(); }

 private:
  struct Match {
    Labels labels;
    std::string severity;
    std::string message;
  };
  // A notification decided under the lock and sent after it: copies, so
  // rule changes meanwhile do not touch it.
  struct Delivery {
    Alert alert;
    std::optional<std::vector<Action>> actions;
  };
  static std::vector<Match> evaluateRule(const AlertRule& rule, const EvalSnapshot& snapshot);
  std::vector<Delivery> decide(const EvalSnapshot& snapshot);
  void deliver(const platform::Context& ctx, const std::vector<Delivery>& deliveries) const;
  void appendHistory(const Alert& alert);
  platform::Error persistRules() const;

  mutable std::shared_mutex mu_;
  std::vector<AlertRule> rules_;
  std::map<std::string, Alert, std::less<>> alerts_;  // by alert key
  std::map<std::string, platform::TimePoint, std::less<>> pending_;
  std::vector<Alert> history_;  // kMaxHistory slots, reused as a ring
  std::uint64_t historyIdx_ = 0;  // entries ever written
  RulesFile file_;
  Notifier notifier_;
  platform::Clock clock_;
};

// Test seams of NewEngine: the fixed directories of the path chain, the
// clock and the webhook time-out.
struct EngineOptions {
  PathRoots roots{};
  platform::Clock clock = platform::systemClock();
  std::chrono::milliseconds webhookTimeout = kWebhookTimeout;
};

// The process's engine: the rules file at settings.configPath, or the
// default chain (rules_file.hpp), loaded. A missing file gives the five
// default rules, written out; a file that does not load gives them in memory
// (see RulesFile for what becomes of the file). Never fails: problems are
// logged.
std::unique_ptr<Engine> NewEngine(const EngineSettings& settings, EngineOptions options = {});

}  // namespace ostrel::alerting
