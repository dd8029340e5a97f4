// The wall clock as a value: components that stamp or age records take a
// Clock so that tests can hand in a fixed or stepping one.
#pragma once

#include <chrono>
#include <functional>

namespace ostrel::platform {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// The system's real-time clock.
inline Clock systemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace ostrel::platform
