// Scale-to-zero: freezes idle containers through their cgroup and thaws them
// when they are needed again, keeping each container's freeze history and
// the totals the monitoring feed reads.
//
// The table of tracked containers starts empty and no route or setting adds
// to it, so in this server every freeze or thaw answers "not tracked" and
// freeze-all has nothing to do; the operations below say what happens to a
// tracked container. One reader-writer lock guards the table; no lock is held
// while a cgroup file is read or written, so two freezes of one container may
// both write (the second repeats the value).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "pkg/s2z/platform.hpp"
#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::s2z {

struct ContainerState {
  std::string Name;
  std::string ID;
  std::string Status;  // "running", "frozen" or "stopped"
  platform::TimePoint FrozenAt{platform::timefmt::kZeroTime};    // the last freeze; zero after a thaw
  platform::TimePoint LastActive{platform::timefmt::kZeroTime};  // the last thaw
  std::uint64_t MemoryRSS = 0;  // bytes in use when last frozen
  std::uint64_t SwapUsage = 0;
  std::int64_t FreezeCount = 0;
  std::int64_t ThawCount = 0;
  double AvgThawMs = 0;  // running mean of thaw times
};

struct Stats {
  std::int64_t TotalFreezes = 0;
  std::int64_t TotalThaws = 0;
  double AvgFreezeDurMs = 0;  // always 0
  double AvgThawDurMs = 0;    // weighted by each container's thaw count
  int CurrentFrozen = 0;
  int CurrentRunning = 0;
  double MemorySavedMB = 0;  // resident memory of the frozen containers, MiB
};

// Members in field order; times in RFC 3339 with the local offset and up to
// nine fraction digits, the zero time "0001-01-01T00:00:00Z".
platform::json::Value toJson(const ContainerState& s);
platform::json::Value toJson(const Stats& s);

class Manager {
 public:
  // What the manager does to the host: the freeze-file writer, the wall clock
  // for FrozenAt and LastActive, and the steady clock that times a thaw.
  struct Hooks {
    std::function<platform::Error(const std::filesystem::path&, bool freeze)> freeze = WriteCgroupFreeze;
    platform::Clock now = platform::systemClock();
    std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
  };

  // NewManager: a zero IdleTimeout becomes 5 minutes, a zero SwapThreshold 0.3;
  // the table starts empty.
  Manager(Config config, std::string platform, std::filesystem::path cgroupBase);
  // For tests: a manager that tracks `tracked` from the start, with its own hooks.
  Manager(Config config, std::string platform, std::filesystem::path cgroupBase, std::vector<ContainerState> tracked,
          Hooks hooks);

  const Config& GetConfig() const { return config_; }
  const std::string& GetEnv() const { return platform_; }
  bool IsVMPaused() const { return false; }  // nothing pauses the VM in this server

  // Errors: `container "<name>" not tracked`, `container "<name>" is stopped,
  // cannot freeze`, "freeze <name>: <cause>". A frozen container succeeds untouched.
  platform::Error Freeze(const std::string& name);
  // Errors as Freeze; on wsl2 also "swap pressure too high (40.0% > 30.0%
  // threshold) — cold restart recommended". A running container succeeds untouched.
  platform::Error Thaw(const std::string& name);
  // Freezes every running container, going on after failures; the first one.
  platform::Error FreezeAll();

  // Swap bytes over memory bytes of the container's cgroup; 0 without memory.
  platform::Result<double> CheckSwapPressure(const std::string& name) const;

  // Copies of every state, sorted by name.
  std::vector<ContainerState> GetAllStates() const;
  Stats GetStats() const;

 private:
  // Under the write lock: the refusal for an untracked or stopped container,
  // an empty error when it is already in `target` (nothing to do), or
  // nothing when the change may go ahead.
  std::optional<platform::Error> precheck(const std::string& name, std::string_view target, std::string_view verb) const;

  Config config_;
  std::string platform_;
  std::filesystem::path base_;
  Hooks hooks_;
  mutable std::shared_mutex mu_;
  std::map<std::string, ContainerState, std::less<>> containers_;
};

}  // namespace ostrel::s2z
