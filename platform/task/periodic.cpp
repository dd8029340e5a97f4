#include "platform/task/periodic.hpp"

#include <algorithm>
#include <exception>

namespace ostrel::platform {

PeriodicTask::PeriodicTask(std::chrono::milliseconds interval, std::function<void()> fn,
                           std::function<void(const std::string&)> onPanic, bool runAtStart)
    : interval_(interval),
      fn_(std::move(fn)),
      onPanic_(std::move(onPanic)),
      runAtStart_(runAtStart),
      thread_([this] { run(); }) {}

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
  using Steady = std::chrono::steady_clock;
  const auto interval = std::max<Steady::duration>(interval_, std::chrono::milliseconds(1));
  std::unique_lock lock(mu_);
  // `tick` is the next tick of the ticker; `wake` when the next run starts.
  Steady::time_point tick = Steady::now() + (runAtStart_ ? Steady::duration::zero() : interval);
  Steady::time_point wake = tick;
  bool tickTaken = true;  // false after the at-once run of a waiting tick
  while (!cv_.wait_until(lock, wake, [this] { return stopping_; })) {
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
    const auto now = Steady::now();
    if (tickTaken) tick += interval;
    tickTaken = true;
    wake = tick;
    if (tick <= now) {
      // The run overran: the tick that waited runs at once, the next one is
      // the first after now.
      wake = now;
      tick += ((now - tick) / interval + 1) * interval;
      tickTaken = false;
    }
    lock.lock();
  }
}

}  // namespace ostrel::platform
