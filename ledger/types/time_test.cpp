/*
 * Runs Time::parse over a table of inputs, checks the rfc3339 output or the parse error, then
 * checks which Times report isZero.
 */
#include "ledger/types/time.hpp"

#include <gtest/gtest.h>

namespace ostrel::ledger::types {
namespace {

TEST(Time, ReadsAnyOffsetWritesUTCAndKeepsTheZeroInstant) {
  struct Case {
    std::string in;
    std::string out;  // empty: a parse error
  };
  // The +02:30 case shows conversion to UTC: 01:15 minus 2:30 crosses midnight to 22:45 on the
  // 30th. The .120 fraction comes back as .12.
  const std::vector<Case> cases = {
      {"2026-01-31T09:15:00.120Z", "2026-01-31T09:15:00.12Z"},
      {"2026-01-31T01:15:00+02:30", "2026-01-30T22:45:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2026-01-31 09:15:00Z", ""},
  };
  for (const auto& c : cases) {
    auto t = Time::parse(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(t) << c.in;
      continue;
    }
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->rfc3339(), c.out);
  }
  EXPECT_TRUE(Time::parse("0001-01-01T00:00:00Z")->isZero());
  EXPECT_TRUE(Time().isZero());
  EXPECT_FALSE(Time::now().isZero());
}

}  // namespace
}  // namespace ostrel::ledger::types
