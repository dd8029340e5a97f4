/*
 * Runs memorySavedBytes over a table of MiB figures and expected bytes: 1.5 MiB is 1.5 × 1048576 =
 * 1572864, 1e-7 MiB is about 0.1 byte and truncates to 0, NaN and both negatives give 0, and
 * infinity and 1e300 both clamp to the int64 maximum.
 */
#include "cmd/ostrel-api/monitoring/memory_saved.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::app::monitoring {
namespace {

TEST(MemorySavedBytes, TruncatesAndClamps) {
  const std::pair<double, std::int64_t> cases[] = {
      {0, 0},
      {64, 64 << 20},
      {1.5, 1572864},
      {0.0000001, 0},  // 0.1 byte
      {-3, 0},
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
      {1e300, std::numeric_limits<std::int64_t>::max()},
  };
  for (auto [mb, want] : cases) EXPECT_EQ(memorySavedBytes(mb), want) << mb;
}

}  // namespace
}  // namespace ostrel::app::monitoring
