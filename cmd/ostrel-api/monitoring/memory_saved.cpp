#include "cmd/ostrel-api/monitoring/memory_saved.hpp"

#include <cmath>
#include <limits>

namespace ostrel::app::monitoring {

std::int64_t memorySavedBytes(double savedMB) {
  const double bytes = savedMB * 1024 * 1024;
  if (!(bytes > 0)) return 0;  // negative, zero or NaN
  // 2^63 is the first double beyond the range.
  if (bytes >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(bytes);
}

tsdb::S2ZFn memorySavedFn(const s2z::Manager& manager) {
  return [&manager] { return tsdb::S2ZSnapshot{memorySavedBytes(manager.GetStats().MemorySavedMB)}; };
}

}  // namespace ostrel::app::monitoring
