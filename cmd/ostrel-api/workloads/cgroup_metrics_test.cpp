/*
 * Checks the systemctl output parser on fixed text. Then it runs the name check and the JSON
 * enrichment against a fake systemctl script placed first on PATH, whose argument log proves which
 * calls were made.
 */
#include "cmd/ostrel-api/workloads/cgroup_metrics.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;

TEST(ParseSystemctlShow, LinesAndValues) {
  // The cases cover normal values, infinity, the 2^62 - 1 boundary and one past it, zero and
  // negatives, padded values, a missing or not-found LoadState, malformed lines, and a key that is
  // repeated.
  struct Case {
    std::string out;
    CgroupMetrics want;
  } cases[] = {
      {"MemoryCurrent=1048576\nMemoryMax=2097152\nLoadState=loaded\nActiveState=active\n", {1048576, 2097152, true, true}},
      {"MemoryCurrent=5\nMemoryMax=infinity\nLoadState=loaded\nActiveState=inactive", {5, 0, false, true}},
      {"MemoryCurrent=4611686018427387903\nMemoryMax=4611686018427387904\nLoadState=loaded\n",
       {4611686018427387903, 0, false, true}},
      {"MemoryCurrent=0\nMemoryMax=-5\nLoadState= loaded \nActiveState= active ", {0, 0, true, true}},
      {"MemoryCurrent=12\nLoadState=not-found\nActiveState=active", {}},
      {"MemoryCurrent=12\nLoadState=\n", {}},
      {"MemoryCurrent=12\n=x\nno equals\nActiveState=active", {}},
      {"LoadState=loaded\nMemoryCurrent=1 2\nMemoryCurrent=99\n", {99, 0, false, true}},  // the last line of a key wins
  };
  for (const auto& c : cases) {
    const CgroupMetrics m = parseSystemctlShow(c.out);
    EXPECT_EQ(m.memory, c.want.memory) << c.out;
    EXPECT_EQ(m.limit, c.want.limit) << c.out;
    EXPECT_EQ(m.active, c.want.active) << c.out;
    EXPECT_EQ(m.found, c.want.found) << c.out;
  }
}

// A fake systemctl first on PATH that logs its arguments and prints $FAKE_OUT.
class FakeSystemctl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script appends its arguments to $FAKE_LOG and prints $FAKE_OUT with no trailing newline.
    dir.write("bin/systemctl", "#!/bin/sh\necho \"$*\" >> \"$FAKE_LOG\"\nprintf '%s' \"$FAKE_OUT\"\n");
    // owner_all makes the script executable so it can be run by PATH lookup.
    std::filesystem::permissions(dir / "bin/systemctl", std::filesystem::perms::owner_all);
    oldPath = getenv("PATH");
    // Prepending the fake's directory makes it win the PATH lookup; TearDown restores the saved
    // PATH.
    setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
    setenv("FAKE_LOG", (dir / "log").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("FAKE_LOG");
    unsetenv("FAKE_OUT");
  }
  tests::kit::TempDir dir;
  std::string oldPath;
  CliRunner runner{5s};
};

TEST_F(FakeSystemctl, OnlyValidNamesReachSystemctl) {
  setenv("FAKE_OUT", "MemoryCurrent=2097152\nMemoryMax=infinity\nLoadState=loaded\nActiveState=active\n", 1);
  // Uppercase letters, an underscore, a leading dash and an empty name are all rejected. The
  // still-empty log then shows systemctl never ran.
  for (const char* bad : {"Web", "web_1", "-web", ""}) EXPECT_FALSE(workloadCgroupMetrics(runner, bad).found) << bad;
  EXPECT_EQ(dir.read("log"), "");
  EXPECT_TRUE(workloadCgroupMetrics(runner, "web-1").found);
  // The unit name is the prefixed workload name, and only the four properties the parser reads are
  // requested.
  EXPECT_EQ(dir.read("log"),
            "show jorvainer-web-1 -p MemoryCurrent -p MemoryMax -p LoadState -p ActiveState\n");
}

TEST_F(FakeSystemctl, EnrichAddsMemoryOnlyToFoundObjectItems) {
  setenv("FAKE_OUT", "MemoryCurrent=1572864\nMemoryMax=infinity\nLoadState=loaded\n", 1);
  auto items = *platform::json::decodeBody(
      R"([{"name":"web","x":1},{"id":"api"},{"name":"","id":7},"text",{"name":"Bad_Name"}])" "\n");
  enrichCLIWorkloadMetrics(runner, items);
  // 1572864 / 1048576 gives 1.5. MemoryMax=infinity adds no memory_limit.
  EXPECT_EQ(platform::json::encode(items), R"([{"name":"web","x":1,"memory_usage":1572864,"memory_raw_mb":1.5},)"
                          R"({"id":"api","memory_usage":1572864,"memory_raw_mb":1.5},{"name":"","id":7},"text",{"name":"Bad_Name"}])" "\n");
  setenv("FAKE_OUT", "MemoryCurrent=1048576\nMemoryMax=2097152\nLoadState=loaded\n", 1);
  auto limited = *platform::json::decodeBody(R"([{"name":"web"}])");
  enrichCLIWorkloadMetrics(runner, limited);
  // 1048576 bytes gives exactly 1 MiB, and the 2097152 limit is above 0, so memory_limit appears.
  EXPECT_EQ(platform::json::encode(limited), R"([{"name":"web","memory_usage":1048576,"memory_raw_mb":1,"memory_limit":2097152}])" "\n");
}

}  // namespace
}  // namespace ostrel::app::workloads
