#include "platform/http/worker_pool.hpp"

#include <thread>

namespace ostrel::platform::http {

namespace {
constexpr int kSpins = 200;
}  // namespace

WorkerPool::WorkerPool(std::size_t maxWorkers, std::chrono::milliseconds idleExit)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers), idleExit_(idleExit) {}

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
  // A spinning worker picks the job up without a wake-up; a blocked one is woken.
  std::size_t spinning = spinning_.load(std::memory_order_acquire);
  if (spinning >= queue_.size()) return;
  if (idle_ + spinning >= queue_.size()) {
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
  // Under steady load the next job usually arrives within microseconds;
  // polling briefly saves the cost of blocking and being woken.
  spinning_.fetch_add(1, std::memory_order_acq_rel);
  lock.unlock();
  bool found = false;
  for (int i = 0; i < kSpins && !found; ++i) {
    found = queued_.load(std::memory_order_acquire) > 0;
    if (!found) std::this_thread::yield();
  }
  lock.lock();
  spinning_.fetch_sub(1, std::memory_order_acq_rel);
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
