// The freeze writer against a real cgroup v2 tree: a child cgroup holding a
// `sleep` is frozen ("frozen 1" in cgroup.events) and thawed again. Skipped
// where no writable cgroup2 mount lets the test make a child cgroup.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/s2z/platform.hpp"

namespace ostrel::s2z {
namespace {

namespace fs = std::filesystem;

// The cgroup of this process on the unified hierarchy ("0::/path").
std::optional<fs::path> ownCgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("0::")) return fs::path("/sys/fs/cgroup") / line.substr(4);
  }
  return std::nullopt;
}

bool eventsSay(const fs::path& cg, std::string_view want) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(cg / "cgroup.events");
    std::string line;
    while (std::getline(in, line)) {
      if (line == want) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(CgroupFreeze, FreezesAndThawsASleepInAChildCgroup) {
  const auto own = ownCgroup();
  if (!own || !fs::exists("/sys/fs/cgroup/cgroup.controllers")) GTEST_SKIP() << "no cgroup2 mount";
  const fs::path child = *own / ("ostrel-s2z-test-" + std::to_string(::getpid()));
  std::error_code ec;
  if (!fs::create_directory(child, ec) || ec) GTEST_SKIP() << "cgroup not writable: " << ec.message();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::ofstream(child / "cgroup.procs") << pid;
  const bool moved = [&] {
    std::ifstream in(child / "cgroup.procs");
    std::string p;
    return std::getline(in, p) && p == std::to_string(pid);
  }();
  if (moved) {
    EXPECT_FALSE(WriteCgroupFreeze(child / "cgroup.freeze", true));
    EXPECT_TRUE(eventsSay(child, "frozen 1"));
    EXPECT_TRUE(*ReadCgroupFreeze(child / "cgroup.freeze"));
    EXPECT_FALSE(WriteCgroupFreeze(child / "cgroup.freeze", false));
    EXPECT_TRUE(eventsSay(child, "frozen 0"));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  fs::remove(child, ec);
  if (!moved) GTEST_SKIP() << "cannot move a process into a child cgroup (no delegation)";
}

}  // namespace
}  // namespace ostrel::s2z
