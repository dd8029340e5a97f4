#include "platform/task/periodic.hpp"

#include <gtest/gtest.h>

#include <atomic>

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
