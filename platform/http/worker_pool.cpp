#include "platform/http/worker_pool.hpp"

#include <thread>

namespace ostrel::platform::http {

namespace {

// Under steady load the next job usually arrives within microseconds: a
// worker that just finished polls that long before it blocks.
constexpr auto kSpinFor = std::chrono::microseconds(4);

std::size_t cpuCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

WorkerPool::WorkerPool(std::size_t maxWorkers, std::chrono::milliseconds idleExit)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers), maxSpinning_(cpuCount()), idleExit_(idleExit) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_.notify_all();
  exited_.wait(lock, [&] { return workers_ == 0; });
}

void WorkerPool::submit(Job job) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(job));
  queued_.store(queue_.size(), std::memory_order_release);
  // A spinning worker picks the job up without a wake-up: it takes the lock
  // and looks at the queue once more before it blocks. A blocked one is woken.
  if (spinning_ >= queue_.size()) return;
  if (idle_ + spinning_ >= queue_.size()) {
    lock.unlock();
    work_.notify_one();
    return;
  }
  if (workers_ < maxWorkers_) {
    ++workers_;
    lock.unlock();
    std::thread([this] { run(); }).detach();
  }
}

std::size_t WorkerPool::workers() const {
  std::lock_guard lock(mu_);
  return workers_;
}

bool WorkerPool::spinForWork(std::unique_lock<std::mutex>& lock) {
  if (spinning_ >= maxSpinning_) return false;
  ++spinning_;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) cpuRelax();
  lock.lock();
  --spinning_;
  return !queue_.empty();
}

void WorkerPool::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      if (spinForWork(lock)) continue;
      ++idle_;
      bool woke = work_.wait_for(lock, idleExit_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    lock.unlock();
    job();
    job = nullptr;  // release what the job holds before counting as idle
    lock.lock();
  }
  --workers_;
  if (workers_ == 0) exited_.notify_all();
}

}  // namespace ostrel::platform::http
