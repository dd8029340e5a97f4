#include "platform/task/periodic.hpp"

#include <exception>

namespace ostrel::platform {

PeriodicTask::PeriodicTask(std::chrono::milliseconds interval, std::function<void()> fn,
                           std::function<void(const std::string&)> onPanic)
    : interval_(interval), fn_(std::move(fn)), onPanic_(std::move(onPanic)), thread_([this] { run(); }) {}

PeriodicTask::~PeriodicTask() { stop(); }

void PeriodicTask::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PeriodicTask::run() {
  std::unique_lock lock(mu_);
  while (!cv_.wait_for(lock, interval_, [this] { return stopping_; })) {
    lock.unlock();
    try {
      fn_();
    } catch (const std::exception& e) {
      if (onPanic_) onPanic_(e.what());
      return;
    } catch (...) {
      if (onPanic_) onPanic_("unknown exception");
      return;
    }
    lock.lock();
  }
}

}  // namespace ostrel::platform
