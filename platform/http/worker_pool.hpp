// A thread pool for request handlers that grows on demand up to a cap.
// A job runs at once on an idle worker, or on a new worker while fewer than
// `maxWorkers` exist; otherwise it waits in a queue. Workers that stay idle
// for `idleExit` end, so a burst leaves no threads behind.
// A worker that runs out of jobs polls the queue for a few microseconds
// before it blocks, and only while fewer workers than CPUs are polling;
// idle workers take no CPU time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace ostrel::platform::http {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  explicit WorkerPool(std::size_t maxWorkers, std::chrono::milliseconds idleExit = std::chrono::seconds(30));
  // Waits for every worker to finish its job and end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(Job job);

  // Current number of worker threads (for tests and metrics).
  std::size_t workers() const;

 private:
  void run();
  // Polls for a job for a few microseconds with `lock` released, unless as
  // many workers as CPUs already do; true when a job is queued.
  bool spinForWork(std::unique_lock<std::mutex>& lock);

  const std::size_t maxWorkers_;
  const std::size_t maxSpinning_;
  const std::chrono::milliseconds idleExit_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable exited_;
  std::deque<Job> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;                // workers blocked on `work_`
  std::size_t spinning_ = 0;            // workers polling `queued_` before they block
  std::atomic<std::size_t> queued_{0};  // `queue_.size()`, for the polling workers
  bool stopping_ = false;
};

}  // namespace ostrel::platform::http
