#include "platform/task/periodic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

TEST(PeriodicTask, RunsUntilStoppedAndEndsOnException) {
  std::atomic<int> runs{0};
  {
    ostrel::platform::PeriodicTask t(1ms, [&] { ++runs; });
    while (runs < 3) std::this_thread::sleep_for(1ms);
  }
  int after = runs;
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(runs, after);  // destroyed: no more runs

  std::atomic<int> calls{0};
  std::string panic;
  std::atomic<bool> panicked{false};
  ostrel::platform::PeriodicTask t(
      1ms, [&] { ++calls; throw std::runtime_error("boom"); },
      [&](const std::string& what) {
        panic = what;
        panicked = true;
      });
  while (!panicked) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(panic, "boom");
}

// A run that overruns its interval is followed at once by one run, then the
// ticker keeps its rate: no backlog of the ticks missed meanwhile.
TEST(PeriodicTask, OverrunRunsTheWaitingTickOnceAndDropsTheRest) {
  using Steady = std::chrono::steady_clock;
  std::mutex mu;
  std::vector<Steady::time_point> starts;
  ostrel::platform::PeriodicTask t(
      40ms,
      [&] {
        std::size_t n;
        {
          std::lock_guard lock(mu);
          starts.push_back(Steady::now());
          n = starts.size();
        }
        if (n == 2) std::this_thread::sleep_for(130ms);  // overruns three ticks
      },
      {}, /*runAtStart=*/true);
  for (;;) {
    std::this_thread::sleep_for(5ms);
    std::lock_guard lock(mu);
    if (starts.size() >= 4) break;
  }
  t.stop();
  std::lock_guard lock(mu);
  const auto gap = [&](std::size_t i) { return starts[i] - starts[i - 1]; };
  EXPECT_GE(gap(1), 35ms);             // one interval after the first run
  EXPECT_LT(gap(2), 130ms + 25ms);     // at once after the overrun
  EXPECT_GE(starts[3] - starts[0], 195ms);  // then the tick at 200 ms of the rate, not a backlog
  EXPECT_LT(gap(3), 40ms + 20ms);
}
