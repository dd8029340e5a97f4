/*
 * Checks snapshot order, kind filtering, first-entry-wins on re-add, and the defaults returned for
 * removed ids.
 */
#include "cmd/ostrel-api/workloads/registry.hpp"

#include <gtest/gtest.h>

#include "platform/timefmt/timefmt.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

TEST(Registry, SnapshotsOldestFirstWithTiesInRecordingOrder) {
  auto clock = Registry::Clock::time_point(1700000000s);
  // The lambda captures `clock` by reference, so moving `clock` moves the time of the next add.
  Registry reg([&] { return clock; });
  reg.addKind("b", kKindVM, "t1");
  reg.add("a", "t1");  // same instant as b: recorded after it
  clock -= 10s;
  reg.add("z", "t2");  // older than both
  clock += 1h;
  reg.add("a", "t9");  // already recorded: the first entry stays

  // z is 10 s older than the rest, so it comes first. b and a share an instant and keep their
  // recording order, and a's re-add an hour later changed nothing.
  EXPECT_EQ(reg.snapshot(), (Strings{"z", "b", "a"}));
  EXPECT_EQ(reg.snapshotKind(kKindVM), (Strings{"b"}));
  EXPECT_EQ(reg.snapshotKind(kKindContainer), (Strings{"z", "a"}));
  EXPECT_EQ(reg.kindOf("a"), "container");
  EXPECT_EQ(reg.tenantOf("a"), "t1");
  EXPECT_EQ(reg.registryCreatedAt("a"), "2023-11-14T22:13:20Z");

  reg.remove("b");
  reg.remove("never-there");
  EXPECT_EQ(reg.snapshot(), (Strings{"z", "a"}));
  EXPECT_EQ(reg.kindOf("b"), "");
  EXPECT_EQ(reg.tenantOf("b"), "");
  EXPECT_EQ(reg.registryCreatedAt("b"), "");
  EXPECT_EQ(reg.createdAt("b"), platform::timefmt::kZeroTime);
}

}  // namespace
}  // namespace ostrel::app::workloads
