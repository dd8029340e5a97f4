/*
 * Exercises the scale-to-zero manager through its test constructor, which starts it with tracked
 * containers and with hooks that replace the cgroup writer and both clocks. Fixture records every
 * freeze-file write and can make the writes for one container fail. It also steps a fake steady
 * clock on each write, so thaw times come out exact. Memory and swap files go under a temporary
 * cgroup base. Further tests cover default settings, the cgroup file helpers and platform
 * detection.
 */
#include "pkg/s2z/manager.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "tests/kit/temp_dir.hpp"

namespace ostrel::s2z {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a tracked state whose ID equals its name; every other field keeps its zero default, so
// counts and times start at zero.
ContainerState state(std::string name, std::string status) {
  ContainerState s;
  s.Name = name;
  s.ID = name;
  s.Status = std::move(status);
  return s;
}

// A manager over a temporary cgroup base whose freeze writer records each
// write and moves a fake steady clock on by the next of `steps`.
struct Fixture {
  tests::kit::TempDir base;
  std::vector<std::pair<std::string, bool>> writes;
  std::vector<std::chrono::milliseconds> steps;
  std::chrono::steady_clock::time_point steadyNow{};
  std::string failFor;  // the writer fails for this container
  std::unique_ptr<Manager> manager;

  Fixture(std::vector<ContainerState> tracked, std::string platform = "native-linux") {
    Manager::Hooks hooks;
    hooks.freeze = [this](const fs::path& p, bool freeze) -> platform::Error {
      const std::string unit = p.parent_path().filename().string();
      if (!failFor.empty() && unit == "systemd-nspawn@" + failFor + ".service") return platform::Error("write cgroup.freeze: denied");
      writes.emplace_back(unit, freeze);
      // Each successful write advances the steady clock by the next step, so a thaw timed around
      // its write lasts that step: steps 3, 10, 1 and 20 ms give thaw times of 10 and 20 ms.
      if (!steps.empty()) {
        steadyNow += steps.front();
        steps.erase(steps.begin());
      }
      return {};
    };
    hooks.now = [] { return platform::TimePoint(std::chrono::seconds(1'800'000'000)); };
    hooks.steady = [this] { return steadyNow; };
    manager = std::make_unique<Manager>(DefaultConfig(platform), platform, base.path(), std::move(tracked), hooks);
  }
  void file(std::string_view name, std::string_view file, std::string_view content) {
    base.write(fs::path("systemd-nspawn@" + std::string(name) + ".service") / file, content);
  }
  // Looks the name up in the sorted copies; an untracked name gives a default state with an empty
  // Status.
  ContainerState get(std::string_view name) const {
    for (auto& s : manager->GetAllStates()) {
      if (s.Name == name) return s;
    }
    return {};
  }
};

TEST(Manager, FreezeAndThawRefusalsAndNoOps) {
  const struct {
    std::string op, name, error;
  } cases[] = {
      {"freeze", "ghost", R"(container "ghost" not tracked)"},
      {"thaw", "ghost", R"(container "ghost" not tracked)"},
      {"freeze", "off", R"(container "off" is stopped, cannot freeze)"},
      {"thaw", "off", R"(container "off" is stopped, cannot thaw)"},
      {"freeze", "ice", ""},  // already frozen: nothing written
      {"thaw", "web", ""},    // already running: nothing written
  };
  for (const auto& c : cases) {
    // A fresh fixture per case keeps the totals at zero, so any counted freeze or thaw, even a
    // no-op one, would show.
    Fixture f({state("off", "stopped"), state("ice", "frozen"), state("web", "running")});
    const platform::Error e = c.op == "freeze" ? f.manager->Freeze(c.name) : f.manager->Thaw(c.name);
    EXPECT_EQ(e.message(), c.error) << c.op << " " << c.name;
    EXPECT_TRUE(f.writes.empty()) << c.op << " " << c.name;
    EXPECT_EQ(f.manager->GetStats().TotalFreezes + f.manager->GetStats().TotalThaws, 0);
  }
}

TEST(Manager, FreezeThenThawTwiceAveragesThawTimes) {
  Fixture f({state("web", "running")});
  // 100 MiB of resident memory, read at freeze time into MemoryRSS and reported while frozen as
  // MemorySavedMB 104857600 / 1048576 = 100.
  f.file("web", "memory.current", "104857600\n");
  f.steps = {3ms, 10ms, 1ms, 20ms};
  ASSERT_FALSE(f.manager->Freeze("web"));
  ContainerState s = f.get("web");
  EXPECT_EQ(s.Status, "frozen");
  EXPECT_EQ(s.FreezeCount, 1);
  EXPECT_EQ(s.MemoryRSS, 104857600u);
  EXPECT_EQ(s.FrozenAt, platform::TimePoint(std::chrono::seconds(1'800'000'000)));
  Stats st = f.manager->GetStats();
  EXPECT_EQ(st.CurrentFrozen, 1);
  EXPECT_EQ(st.MemorySavedMB, 100);

  // Only the two thaw writes' steps count: (10 + 20) / 2 = 15 ms. Once thawed, FrozenAt returns to
  // the zero time, and with nothing frozen MemorySavedMB is 0.
  ASSERT_FALSE(f.manager->Thaw("web"));
  ASSERT_FALSE(f.manager->Freeze("web"));
  ASSERT_FALSE(f.manager->Thaw("web"));
  s = f.get("web");
  EXPECT_EQ(s.Status, "running");
  EXPECT_EQ(s.ThawCount, 2);
  EXPECT_DOUBLE_EQ(s.AvgThawMs, 15);
  EXPECT_EQ(s.FrozenAt, platform::timefmt::kZeroTime);
  const std::vector<std::pair<std::string, bool>> want = {{"systemd-nspawn@web.service", true},
                                                          {"systemd-nspawn@web.service", false},
                                                          {"systemd-nspawn@web.service", true},
                                                          {"systemd-nspawn@web.service", false}};
  EXPECT_EQ(f.writes, want);
  st = f.manager->GetStats();
  EXPECT_EQ(st.TotalFreezes, 2);
  EXPECT_EQ(st.TotalThaws, 2);
  EXPECT_DOUBLE_EQ(st.AvgThawDurMs, 15);
  EXPECT_EQ(st.CurrentRunning, 1);
  EXPECT_EQ(st.CurrentFrozen, 0);
  EXPECT_EQ(platform::json::encode(toJson(st)),
            R"({"total_freezes":2,"total_thaws":2,"avg_freeze_dur_ms":0,"avg_thaw_dur_ms":15,"current_frozen":0,"current_running":1,"memory_saved_mb":0})"
            "\n");
}

TEST(Manager, FailedWriteLeavesTheStateAlone) {
  // db starts frozen, so freeze-all passes it by; web gets frozen and api's write fails, so api's
  // error comes back wrapped with the verb and the name.
  Fixture f({state("web", "running"), state("api", "running"), state("db", "frozen")});
  f.failFor = "api";
  EXPECT_EQ(f.manager->FreezeAll().message(), "freeze api: write cgroup.freeze: denied");
  EXPECT_EQ(f.get("api").Status, "running");
  EXPECT_EQ(f.get("api").FreezeCount, 0);
  EXPECT_EQ(f.get("web").Status, "frozen");  // freeze-all goes on after a failure
  f.failFor = "db";
  // The same wrapping applies to a thaw, and the failed thaw leaves db frozen with no count added.
  EXPECT_EQ(f.manager->Thaw("db").message(), "thaw db: write cgroup.freeze: denied");
  EXPECT_EQ(f.get("db").Status, "frozen");
}

TEST(Manager, SwapPressureOnWSL2) {
  const struct {
    std::string platform, memory, swap, error;
  } cases[] = {
      {"wsl2", "104857600", "41943040", "swap pressure too high (40.0% > 30.0% threshold) — cold restart recommended"},
      {"wsl2", "104857600", "20971520", ""},
      {"wsl2", "0", "5", ""},               // no memory: ratio 0
      {"wsl2", "104857600", "", ""},        // swap unreadable: the thaw goes on
      {"native-linux", "104857600", "104857600", ""},  // only WSL2 checks
  };
  // 40 MiB of swap over 100 MiB of memory is 0.4, above the 0.3 threshold of DefaultConfig, so the
  // thaw is refused and the container stays frozen; 0.2 passes, and a missing swap file does not
  // block the thaw.
  for (const auto& c : cases) {
    Fixture f({state("web", "frozen")}, c.platform);
    f.file("web", "memory.current", c.memory);
    if (!c.swap.empty()) f.file("web", "memory.swap.current", c.swap);
    EXPECT_EQ(f.manager->Thaw("web").message(), c.error) << c.platform << " " << c.swap;
    EXPECT_EQ(f.get("web").Status, c.error.empty() ? "running" : "frozen");
  }
}

// Freezes, thaws and readers at once: the lock keeps every count whole.
TEST(Manager, ConcurrentFreezesThawsAndReaders) {
  std::vector<ContainerState> tracked;
  for (int i = 0; i < 4; ++i) tracked.push_back(state("c" + std::to_string(i), "running"));
  // A writer that always succeeds, so nothing under the nonexistent base is touched; the hooks'
  // clocks keep their defaults.
  Manager m(DefaultConfig("native-linux"), "native-linux", "/nowhere", tracked,
            {.freeze = [](const fs::path&, bool) { return platform::Error(); }});
  std::vector<std::thread> threads;
  // Each thread owns one container and nothing else thaws it, so each of its 200 thaws finds it
  // frozen and the thaw total is exactly 4 × 200 = 800.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m, t] {
      const std::string name = "c" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(m.Freeze(name));
        EXPECT_FALSE(m.Thaw(name));
      }
    });
  }
  threads.emplace_back([&m] {
    for (int i = 0; i < 400; ++i) {
      const Stats st = m.GetStats();
      EXPECT_LE(st.CurrentFrozen + st.CurrentRunning, 4);
      EXPECT_EQ(m.GetAllStates().size(), 4u);
      // Freeze-all may freeze a container between its thread's thaw and next freeze, making that
      // freeze a no-op; a freeze after a thread's last thaw adds one more, so freezes can exceed
      // 800.
      EXPECT_FALSE(m.FreezeAll());
    }
  });
  for (auto& th : threads) th.join();
  const Stats st = m.GetStats();
  EXPECT_GE(st.TotalFreezes, 800);
  EXPECT_EQ(st.TotalThaws, 800);
}

TEST(Manager, DefaultsAndPlatformSettings) {
  // A zero IdleTimeout and SwapThreshold in the given Config are replaced by the constructor's
  // defaults, whatever the platform.
  const Manager m(Config{}, "custom", "/nowhere");
  EXPECT_EQ(m.GetConfig().IdleTimeout, 5min);
  EXPECT_EQ(m.GetConfig().SwapThreshold, 0.3);
  EXPECT_EQ(DefaultConfig("lima").VMIdleTimeout, 30min);
  EXPECT_TRUE(DefaultConfig("lima").EnableVMPause);
  EXPECT_EQ(DefaultConfig("wsl2").IdleTimeout, 3min);
  EXPECT_EQ(DefaultConfig("wsl2").CheckInterval, 5s);
  EXPECT_EQ(DefaultConfig("anything").IdleTimeout, 5min);
}

TEST(CgroupFiles, ReadersAndPaths) {
  tests::kit::TempDir dir;
  EXPECT_EQ(CgroupFreezePath("/b", "web"), fs::path("/b/systemd-nspawn@web.service/cgroup.freeze"));
  EXPECT_EQ(CgroupSwapPath("/b", "web"), fs::path("/b/systemd-nspawn@web.service/memory.swap.current"));
  const fs::path f = dir / "cgroup.freeze";
  // The writer creates a plain file holding a bare digit, so the freeze round trip can be checked
  // outside a cgroup.
  ASSERT_FALSE(WriteCgroupFreeze(f, true));
  EXPECT_EQ(dir.read("cgroup.freeze"), "1");
  EXPECT_TRUE(*ReadCgroupFreeze(f));
  ASSERT_FALSE(WriteCgroupFreeze(f, false));
  EXPECT_FALSE(*ReadCgroupFreeze(f));
  EXPECT_TRUE(WriteCgroupFreeze(dir / "no/such/dir", true).message().starts_with("write cgroup.freeze: "));
  dir.write("mem", " 42\n");
  EXPECT_EQ(*ReadMemoryCurrent(dir / "mem"), 42u);
  dir.write("bad", "max\n");
  EXPECT_EQ(ReadSwapCurrent(dir / "bad").error().message(),
            R"(parse memory.swap.current: strconv.ParseUint: parsing "max": invalid syntax)");
  EXPECT_TRUE(ReadMemoryCurrent(dir / "none").error().message().starts_with("read memory.current: "));
}

TEST(DetectPlatform, ProcVersionAndLima) {
  tests::kit::TempDir root;
  // With no proc/version under the root and no Lima instance, the result here is native-linux. A
  // Lima instance name alone selects lima, and a WSL kernel string wins over it.
  EXPECT_EQ(DetectPlatform(root.path(), ""), "native-linux");
  EXPECT_EQ(DetectPlatform(root.path(), "default"), "lima");
  root.write("proc/version", "Linux version 5.15.153.1-microsoft-standard-WSL2");
  EXPECT_EQ(DetectPlatform(root.path(), "default"), "wsl2");
}

}  // namespace
}  // namespace ostrel::s2z
