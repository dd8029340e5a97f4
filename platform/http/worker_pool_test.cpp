#include "platform/http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

namespace ostrel::platform::http {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(WorkerPool, GrowsToTheCapQueuesBeyondItAndShrinksWhenIdle) {
  WorkerPool pool(2, 100ms);
  std::counting_semaphore<8> release(0);
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < 3; ++i) {
    pool.submit([&] {
      ++started;
      release.acquire();
      ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  EXPECT_EQ(pool.workers(), 2u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started, 2) << "a third job ran beyond the cap";

  release.release(3);
  ASSERT_TRUE(eventually([&] { return finished == 3; }));
  EXPECT_TRUE(eventually([&] { return pool.workers() == 0; })) << "idle workers did not exit";

  // The pool grows again after shrinking.
  std::atomic<bool> ran{false};
  pool.submit([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

}  // namespace
}  // namespace ostrel::platform::http
