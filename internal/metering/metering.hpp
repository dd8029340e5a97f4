// Daily usage counter: Dockerfile conversions per caller and per UTC day.
//
// A caller is its workspace when the request carries one, else its client
// address; the two kinds are counted apart even when their texts are equal.
// Counts live in memory only and cover the current UTC day: records of past
// days are ignored by every read and removed by the hourly clean-up.
//
//   auto meter = metering::New();                    // starts the clean-up task
//   meter->RecordConversion(clientip::FromRequest(r), auth::WorkspaceFromContext(r.ctx));
//   auto [conversions, deploys] = meter->StatsForWorkspace("ws-1");
//   w.write(platform::json::encode(metering::toJson(meter->Stats())));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "internal/auth/auth.hpp"
#include "platform/clock/clock.hpp"
#include "platform/task/periodic.hpp"
#include "platform/json/json.hpp"

namespace ostrel::metering {

using platform::Clock;

// The service-wide summary of today's counts.
struct UsageStats {
  std::string date{};  // today in UTC, "2025-03-07"
  std::int64_t activeKeys = 0;
  std::int64_t totalConversions = 0;
  std::int64_t totalDeploys = 0;
};

// {"active_keys":..,"date":..,"total_conversions":..,"total_deploys":..}
platform::json::Value toJson(const UsageStats& s);

// The UTC date of `t` as "YYYY-MM-DD".
std::string utcDay(std::chrono::system_clock::time_point t);

class Meter {
 public:
  // An empty counter that reads the time from `clock`. No clean-up task runs
  // until startCleanup.
  explicit Meter(Clock clock);
  ~Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Counts one conversion for today under the workspace when `ws` is given,
  // else under the client address `ip`.
  void RecordConversion(std::string_view ip, const auth::Workspace* ws);
  // Today's (conversions, deploys) of the workspace; (0, 0) without a record
  // for today.
  std::pair<std::int64_t, std::int64_t> StatsForWorkspace(std::string_view workspaceID) const;
  // Today's summary over every key.
  UsageStats Stats() const;

  // One clean-up pass: drops every record of a past day and, when today has
  // any counts, logs "[metering] daily stats: map[...]".
  void cleanup();
  // Runs cleanup() every `interval` (the first run one interval from now) on
  // a task of its own until stopCleanup or the Meter's destruction.
  void startCleanup(std::chrono::milliseconds interval);
  void stopCleanup();

  // Number of records held, past days included (for tests of the clean-up).
  std::size_t size() const;

 private:
  struct Key {
    std::string id;
    std::string kind;  // "workspace" or "ip"
    auto operator<=>(const Key&) const = default;
  };
  struct Record {
    std::int64_t conversions = 0;
    std::int64_t deploys = 0;  // nothing counts deploys yet; reported as 0
    std::string day;
  };

  UsageStats statsLocked(const std::string& today) const;

  Clock clock_;
  mutable std::shared_mutex mu_;
  std::map<Key, Record> records_;
  std::unique_ptr<platform::PeriodicTask> cleanupTask_;  // declared last: stopped first
};

// The "[metering] daily stats: %+v" rendering of a summary:
// "map[active_keys:1 date:2025-03-07 total_conversions:2 total_deploys:0]".
std::string formatDailyStats(const UsageStats& s);

// The process-wide counter: system clock, clean-up every hour for the life of
// the process.
std::unique_ptr<Meter> New();

}  // namespace ostrel::metering
