// The memory that scale-to-zero saves by freezing containers, in bytes: the
// manager's figure in MiB times 1024 times 1024, truncated. A negative or NaN
// figure counts as 0 and one beyond the 64-bit range as its maximum, so the
// conversion never overflows.
#pragma once

#include <cstdint>

#include "internal/tsdb/poller.hpp"
#include "pkg/s2z/manager.hpp"

namespace ostrel::app::monitoring {

std::int64_t memorySavedBytes(double savedMB);

// The metrics poller's memory-saved source over `manager` (which must
// outlive it).
tsdb::S2ZFn memorySavedFn(const s2z::Manager& manager);

}  // namespace ostrel::app::monitoring
