/*
 * Drives WorkerPool through its public calls, holding workers busy on semaphores, and polls each
 * condition with a timeout because growth, wake-ups and idle exit happen on other threads.
 */
#include "platform/http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <semaphore>
#include <thread>

namespace ostrel::platform::http {
namespace {

using namespace std::chrono_literals;

// Rechecks cond every 5 ms until it holds or the deadline passes, so a slow machine delays the
// test instead of failing it.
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
  // With the cap at 2 the third job must stay queued; this wait gives a worker started beyond the
  // cap time to run it.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started, 2) << "a third job ran beyond the cap";

  release.release(3);
  ASSERT_TRUE(eventually([&] { return finished == 3; }));
  // Workers end after 100 ms without work, so the count falls to zero and the next submit must
  // start a worker from none.
  EXPECT_TRUE(eventually([&] { return pool.workers() == 0; })) << "idle workers did not exit";

  // The pool grows again after shrinking.
  std::atomic<bool> ran{false};
  pool.submit([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

std::chrono::nanoseconds processCPUTime() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST(WorkerPool, IdleWorkersTakeNoCPUTime) {
  // More workers than CPUs, all idle at once, none of them leaving.
  const std::size_t n = 2 * std::max(1u, std::thread::hardware_concurrency());
  WorkerPool pool(n, 60s);
  std::counting_semaphore<1024> release(0);
  std::atomic<std::size_t> started{0}, finished{0};
  for (std::size_t i = 0; i < n; ++i) {
    pool.submit([&] {
      ++started;
      release.acquire();
      ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return started == n; }));
  release.release(static_cast<std::ptrdiff_t>(n));
  ASSERT_TRUE(eventually([&] { return finished == n; }));
  std::this_thread::sleep_for(20ms);  // past any polling

  const auto before = processCPUTime();
  std::this_thread::sleep_for(300ms);
  const auto used = processCPUTime() - before;
  EXPECT_EQ(pool.workers(), n);
  // Workers that kept polling would use up to n times the 300 ms.
  EXPECT_LT(used, 30ms) << "idle workers used " << std::chrono::duration<double, std::milli>(used).count() << " ms";

  // Parked workers still take new jobs at once.
  std::atomic<int> ran{0};
  // Each submit finds idle or spinning workers covering the queue and wakes one instead of
  // starting a thread, so the count stays n.
  for (std::size_t i = 0; i < n; ++i) pool.submit([&] { ++ran; });
  EXPECT_TRUE(eventually([&] { return ran == static_cast<int>(n); }));
  EXPECT_EQ(pool.workers(), n);
}

}  // namespace
}  // namespace ostrel::platform::http
