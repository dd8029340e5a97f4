/*
 * Drives a Meter with a hand-set clock to check that workspace and address counts stay apart, that
 * a new UTC day hides the previous day's counts until cleanup drops them, that the background task
 * runs until stopped, and how summaries and dates are rendered.
 */
#include "internal/metering/metering.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel::metering {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  // Atomic because the clean-up task reads it from its own thread while the test moves it.
  std::atomic<system_clock::time_point> now{sys_days{2025y / March / 7} + 12h};
  Clock fn() {
    return [this] { return now.load(); };
  }
};

const auth::Workspace kWs1{"ws-1", "One"};

TEST(MeterTest, CountsPerWorkspaceAndPerAddressApart) {
  ManualClock clock;
  Meter m(clock.fn());
  m.RecordConversion("10.0.0.1", &kWs1);
  m.RecordConversion("10.0.0.2", &kWs1);
  m.RecordConversion("ws-1", nullptr);  // an address that happens to equal the workspace ID

  using Counts = std::pair<std::int64_t, std::int64_t>;
  // Both workspace calls land on one record despite different addresses, giving 2; the address
  // record adds the third conversion and the second active key.
  EXPECT_EQ(m.StatsForWorkspace("ws-1"), Counts(2, 0));
  EXPECT_EQ(m.StatsForWorkspace("unknown"), Counts(0, 0));
  const UsageStats s = m.Stats();
  EXPECT_EQ(s.date, "2025-03-07");
  EXPECT_EQ(s.activeKeys, 2);
  EXPECT_EQ(s.totalConversions, 3);
  EXPECT_EQ(s.totalDeploys, 0);
}

TEST(MeterTest, DayRolloverStartsFreshCountsAndCleanupDropsPastDays) {
  ManualClock clock;
  // One second before midnight UTC, so the next move crosses the day.
  clock.now = sys_days{2025y / March / 7} + 23h + 59min + 59s;
  Meter m(clock.fn());
  m.RecordConversion("", &kWs1);
  m.RecordConversion("192.0.2.7", nullptr);
  m.cleanup();  // same day: nothing removed
  EXPECT_EQ(m.size(), 2u);

  clock.now = sys_days{2025y / March / 8} + 1s;
  // Yesterday's records are still held but ignored by every read.
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.StatsForWorkspace("ws-1").first, 0);
  UsageStats s = m.Stats();
  EXPECT_EQ(s.date, "2025-03-08");
  EXPECT_EQ(s.activeKeys, 0);
  EXPECT_EQ(s.totalConversions, 0);

  m.RecordConversion("", &kWs1);  // restarts from 0 on the new day
  EXPECT_EQ(m.StatsForWorkspace("ws-1").first, 1);

  // The workspace record was reset to the new day by the conversion above, so only the address
  // record is still dated the 7th and erased.
  m.cleanup();
  EXPECT_EQ(m.size(), 1u);  // the address record of the past day is gone
  s = m.Stats();
  EXPECT_EQ(s.activeKeys, 1);
  EXPECT_EQ(s.totalConversions, 1);
}

TEST(MeterTest, CleanupTaskRunsUntilStopped) {
  ManualClock clock;
  Meter m(clock.fn());
  m.RecordConversion("192.0.2.7", nullptr);
  clock.now = clock.now.load() + 24h;

  m.startCleanup(1ms);
  // Polls for up to about five seconds for a pass of the 1 ms task to erase the past-day record.
  for (int i = 0; i < 5000 && m.size() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(m.size(), 0u);
  m.stopCleanup();

  m.RecordConversion("192.0.2.7", nullptr);
  clock.now = clock.now.load() + 24h;
  // About twenty intervals of the stopped task pass; the record of the now-past day must remain.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(m.size(), 1u);  // no pass after the stop
}

TEST(MeterTest, RendersTheSummary) {
  const UsageStats s{.date = "2025-03-07", .activeKeys = 1, .totalConversions = 2, .totalDeploys = 0};
  EXPECT_EQ(formatDailyStats(s), "map[active_keys:1 date:2025-03-07 total_conversions:2 total_deploys:0]");
  EXPECT_EQ(platform::json::encode(toJson(s)),
            "{\"active_keys\":1,\"date\":\"2025-03-07\",\"total_conversions\":2,\"total_deploys\":0}\n");
}

TEST(MeterTest, UtcDayFormsEveryDate) {
  struct Case {
    system_clock::time_point t;
    std::string want;
  };
  const Case cases[] = {
      {sys_days{1970y / January / 1}, "1970-01-01"},
      {sys_days{2024y / February / 29} + 23h + 59min, "2024-02-29"},
      {sys_days{2025y / December / 31} + 24h, "2026-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(utcDay(c.t), c.want);
}

}  // namespace
}  // namespace ostrel::metering
