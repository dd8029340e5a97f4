// A background thread that calls a function every `interval` until the task
// is destroyed (or stop() is called). Runs keep to a fixed rate: a run that
// overruns its interval is followed at once by the one tick that waited for
// it, and the ticks missed besides are dropped, never run as a backlog. With
// `runAtStart` the first run comes at once, else one interval after start.
// An exception escaping the function ends the task: `onPanic` is called with
// its text (to log it) and no further runs happen; the owner keeps working.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::platform {

class PeriodicTask {
 public:
  PeriodicTask(std::chrono::milliseconds interval, std::function<void()> fn,
               std::function<void(const std::string&)> onPanic = {}, bool runAtStart = false);
  ~PeriodicTask();
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Stops and joins the thread; idempotent.
  void stop();

 private:
  void run();

  std::chrono::milliseconds interval_;
  std::function<void()> fn_;
  std::function<void(const std::string&)> onPanic_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool runAtStart_;
  std::thread thread_;
};

}  // namespace ostrel::platform
