/*
 * Keeps per-caller conversion counts for the current UTC day in a map guarded by a shared mutex:
 * recording and cleanup take it exclusively, reads take it shared. Recording, stats and cleanup
 * compare each record's day with today's date from the clock, so a new day needs no reset step;
 * the periodic clean-up only frees past records and logs today's totals.
 */
#include "internal/metering/metering.hpp"

#include <fmt/format.h>
#include <mutex>

#include "platform/log/log.hpp"

namespace ostrel::metering {

namespace {
constexpr std::string_view kWorkspaceKind = "workspace";
constexpr std::string_view kIPKind = "ip";
}  // namespace

std::string utcDay(std::chrono::system_clock::time_point t) {
  // Flooring to whole days before converting gives the UTC calendar date; e.g. 2025-03-07 23:59:59
  // floors to 2025-03-07.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

platform::json::Value toJson(const UsageStats& s) {
  platform::json::Value v = platform::json::Value::object();
  v["active_keys"] = s.activeKeys;
  v["date"] = s.date;
  v["total_conversions"] = s.totalConversions;
  v["total_deploys"] = s.totalDeploys;
  return v;
}

std::string formatDailyStats(const UsageStats& s) {
  return fmt::format("map[active_keys:{} date:{} total_conversions:{} total_deploys:{}]", s.activeKeys, s.date,
                     s.totalConversions, s.totalDeploys);
}

Meter::Meter(Clock clock) : clock_(std::move(clock)) {}

Meter::~Meter() = default;

void Meter::RecordConversion(std::string_view ip, const auth::Workspace* ws) {
  // The kind field keeps a workspace and an address with the same text in separate records.
  Key key = ws != nullptr ? Key{ws->id, std::string(kWorkspaceKind)} : Key{std::string(ip), std::string(kIPKind)};
  std::string today = utcDay(clock_());
  std::unique_lock lock(mu_);
  Record& rec = records_[std::move(key)];
  // A record from an earlier day is replaced whole, so both its conversions and deploys restart at
  // zero before this one is counted.
  if (rec.day != today) rec = Record{.day = std::move(today)};
  ++rec.conversions;
}

std::pair<std::int64_t, std::int64_t> Meter::StatsForWorkspace(std::string_view workspaceID) const {
  const Key key{std::string(workspaceID), std::string(kWorkspaceKind)};
  const std::string today = utcDay(clock_());
  std::shared_lock lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end() || it->second.day != today) return {0, 0};
  return {it->second.conversions, it->second.deploys};
}

// Callers must hold mu_ in either mode; statsLocked takes no lock itself.
UsageStats Meter::statsLocked(const std::string& today) const {
  UsageStats s{.date = today};
  for (const auto& [key, rec] : records_) {
    if (rec.day != today) continue;
    ++s.activeKeys;
    s.totalConversions += rec.conversions;
    s.totalDeploys += rec.deploys;
  }
  return s;
}

UsageStats Meter::Stats() const {
  const std::string today = utcDay(clock_());
  std::shared_lock lock(mu_);
  return statsLocked(today);
}

void Meter::cleanup() {
  const std::string today = utcDay(clock_());
  std::unique_lock lock(mu_);
  // Past-day records are erased and the summary is taken under the same exclusive lock, so the
  // logged totals match what remains.
  std::erase_if(records_, [&](const auto& entry) { return entry.second.day != today; });
  const UsageStats s = statsLocked(today);
  if (s.totalConversions > 0 || s.totalDeploys > 0) {
    platform::log::printf("[metering] daily stats: {}", formatDailyStats(s));
  }
}

void Meter::startCleanup(std::chrono::milliseconds interval) {
  cleanupTask_ = std::make_unique<platform::PeriodicTask>(interval, [this] { cleanup(); }, [](const std::string& what) {
    platform::log::printf("WARN: [metering] cleanup stopped: {}", what);
  });
}

void Meter::stopCleanup() {
  if (cleanupTask_) cleanupTask_->stop();
}

std::size_t Meter::size() const {
  std::shared_lock lock(mu_);
  return records_.size();
}

std::unique_ptr<Meter> New() {
  auto meter = std::make_unique<Meter>(platform::systemClock());
  meter->startCleanup(std::chrono::hours(1));
  return meter;
}

}  // namespace ostrel::metering
