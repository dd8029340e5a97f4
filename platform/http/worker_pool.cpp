#include "platform/http/worker_pool.hpp"

#include <thread>

namespace ostrel::platform::http {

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
  if (idle_ > queue_.size() - 1) {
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

void WorkerPool::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = work_.wait_for(lock, idleExit_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release what the job holds before counting as idle
    lock.lock();
  }
  --workers_;
  if (workers_ == 0) exited_.notify_all();
}

}  // namespace ostrel::platform::http
