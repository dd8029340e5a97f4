/*
 * Tracks containers by name in a map guarded by mu_, and freezes or thaws each one by calling
 * hooks_.freeze with its freeze path under base_. Freeze and Thaw first run precheck under the
 * lock. They then do the write and its timing unlocked, and finally relock to look the name up
 * again and update status, times and counters. FreezeAll copies the running names and then freezes
 * them one at a time. GetAllStates and GetStats read under a shared lock, and the toJson functions
 * turn their results into snake_case objects.
 */
#include "pkg/s2z/manager.hpp"

#include <fmt/format.h>

#include <mutex>

#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::s2z {
using platform::Error;
using platform::strfmt::quote;

platform::json::Value toJson(const ContainerState& s) {
  auto v = platform::json::Value::object();
  v["name"] = s.Name;
  v["id"] = s.ID;
  v["status"] = s.Status;
  // Both times are formatted in the process's local zone; an unset time prints as year 1, as the
  // handler test shows.
  v["frozen_at"] = platform::timefmt::formatRFC3339NanoLocal(s.FrozenAt);
  v["last_active"] = platform::timefmt::formatRFC3339NanoLocal(s.LastActive);
  v["memory_rss"] = s.MemoryRSS;
  v["swap_usage"] = s.SwapUsage;
  v["freeze_count"] = s.FreezeCount;
  v["thaw_count"] = s.ThawCount;
  v["avg_thaw_ms"] = s.AvgThawMs;
  return v;
}

platform::json::Value toJson(const Stats& s) {
  auto v = platform::json::Value::object();
  v["total_freezes"] = s.TotalFreezes;
  v["total_thaws"] = s.TotalThaws;
  v["avg_freeze_dur_ms"] = s.AvgFreezeDurMs;
  v["avg_thaw_dur_ms"] = s.AvgThawDurMs;
  v["current_frozen"] = s.CurrentFrozen;
  v["current_running"] = s.CurrentRunning;
  v["memory_saved_mb"] = s.MemorySavedMB;
  return v;
}

Manager::Manager(Config config, std::string platform, std::filesystem::path cgroupBase)
    : Manager(config, std::move(platform), std::move(cgroupBase), {}, Hooks{}) {}

Manager::Manager(Config config, std::string platform, std::filesystem::path cgroupBase,
                 std::vector<ContainerState> tracked, Hooks hooks)
    : config_(config), platform_(std::move(platform)), base_(std::move(cgroupBase)), hooks_(std::move(hooks)) {
  // A zero idle timeout becomes 5 minutes and a zero swap threshold becomes 0.3; VMIdleTimeout is
  // left as given.
  if (config_.IdleTimeout.count() == 0) config_.IdleTimeout = std::chrono::minutes(5);
  if (config_.SwapThreshold == 0) config_.SwapThreshold = 0.3;
  // Entries are keyed by Name, which is copied before s is moved. With duplicate names, emplace
  // keeps the first entry.
  for (auto& s : tracked) {
    std::string name = s.Name;
    containers_.emplace(std::move(name), std::move(s));
  }
}

// Yields an error for an untracked or stopped container. It yields an empty Error, meaning
// success, when the container is already in the target state, so repeating a freeze or thaw does
// nothing. nullopt means the caller should go ahead.
std::optional<Error> Manager::precheck(const std::string& name, std::string_view target, std::string_view verb) const {
  std::unique_lock lock(mu_);
  auto it = containers_.find(name);
  if (it == containers_.end()) return Error("container " + quote(name) + " not tracked");
  if (it->second.Status == target) return Error();
  if (it->second.Status == "stopped") {
    return Error("container " + quote(name) + " is stopped, cannot " + std::string(verb));
  }
  return std::nullopt;
}

Error Manager::Freeze(const std::string& name) {
  if (auto stop = precheck(name, "frozen", "freeze")) return *stop;
  // The RSS is taken before freezing; if the read fails, the previous MemoryRSS value is kept.
  if (auto rss = ReadMemoryCurrent(CgroupMemoryPath(base_, name))) {
    std::unique_lock lock(mu_);
    if (auto it = containers_.find(name); it != containers_.end()) it->second.MemoryRSS = *rss;
  }
  const auto start = hooks_.steady();
  // On a failed write the state is left untouched, and the error is wrapped with "freeze <name>".
  if (Error e = hooks_.freeze(CgroupFreezePath(base_, name), true)) return Error::wrap("freeze " + name, e);
  const auto elapsed = hooks_.steady() - start;
  {
    std::unique_lock lock(mu_);
    if (auto it = containers_.find(name); it != containers_.end()) {
      it->second.Status = "frozen";
      it->second.FrozenAt = hooks_.now();
      ++it->second.FreezeCount;
    }
  }
  platform::log::printf("[s2z] container {} frozen in {}", name, platform::timefmt::formatDuration(elapsed));
  return {};
}

Error Manager::Thaw(const std::string& name) {
  if (auto stop = precheck(name, "running", "thaw")) return *stop;
  // The swap check runs only on wsl2, and a failed reading does not block the thaw. For example,
  // 400 MB of swap against 1000 MB of memory gives 0.4, which is above 0.3, so the message reads
  // "40.0% > 30.0%".
  if (platform_ == "wsl2") {
    auto ratio = CheckSwapPressure(name);
    if (ratio && *ratio > config_.SwapThreshold) {
      return Error(fmt::format("swap pressure too high ({:.1f}% > {:.1f}% threshold) — cold restart recommended",
                               *ratio * 100, config_.SwapThreshold * 100));
    }
  }
  const auto start = hooks_.steady();
  if (Error e = hooks_.freeze(CgroupFreezePath(base_, name), false)) return Error::wrap("thaw " + name, e);
  const auto elapsed = hooks_.steady() - start;
  {
    std::unique_lock lock(mu_);
    if (auto it = containers_.find(name); it != containers_.end()) {
      ContainerState& s = it->second;
      s.Status = "running";
      ++s.ThawCount;
      s.LastActive = hooks_.now();
      const double ms = static_cast<double>(std::chrono::nanoseconds(elapsed).count()) / 1e6;
      // This is a running mean. With an average of 10 ms, a new thaw of 16 ms and ThawCount 3, the
      // result is 10 + 6/3 = 12.
      s.AvgThawMs = s.ThawCount == 1 ? ms : s.AvgThawMs + (ms - s.AvgThawMs) / static_cast<double>(s.ThawCount);
      s.FrozenAt = platform::timefmt::kZeroTime;
    }
  }
  platform::log::printf("[s2z] container {} thawed in {}", name, platform::timefmt::formatDuration(elapsed));
  return {};
}

// Names are copied under the shared lock and the lock is released before the loop, because Freeze
// takes mu_ itself. Failures do not stop the loop; only the first error is returned.
Error Manager::FreezeAll() {
  std::vector<std::string> running;
  {
    std::shared_lock lock(mu_);
    for (const auto& [name, s] : containers_) {
      if (s.Status == "running") running.push_back(name);
    }
  }
  Error first;
  for (const auto& name : running) {
    if (Error e = Freeze(name); e && !first) first = std::move(e);
  }
  return first;
}

platform::Result<double> Manager::CheckSwapPressure(const std::string& name) const {
  auto memory = ReadMemoryCurrent(CgroupMemoryPath(base_, name));
  if (!memory) return memory.error();
  // Zero memory returns a ratio of 0 without reading swap, which avoids dividing by zero.
  if (*memory == 0) return 0.0;
  auto swap = ReadSwapCurrent(CgroupSwapPath(base_, name));
  if (!swap) return swap.error();
  return static_cast<double>(*swap) / static_cast<double>(*memory);
}

std::vector<ContainerState> Manager::GetAllStates() const {
  std::shared_lock lock(mu_);
  std::vector<ContainerState> out;
  out.reserve(containers_.size());
  for (const auto& [name, s] : containers_) out.push_back(s);
  return out;
}

// The thaw average is weighted by each container's ThawCount. Two thaws averaging 10 ms and one of
// 40 ms give (20 + 40) / 3 = 20. Memory saved counts frozen containers only, in MiB. Statuses
// other than frozen and running count toward neither current total.
Stats Manager::GetStats() const {
  std::shared_lock lock(mu_);
  Stats st;
  double weighted = 0;
  for (const auto& [name, s] : containers_) {
    st.TotalFreezes += s.FreezeCount;
    st.TotalThaws += s.ThawCount;
    weighted += static_cast<double>(s.ThawCount) * s.AvgThawMs;
    if (s.Status == "frozen") {
      ++st.CurrentFrozen;
      st.MemorySavedMB += static_cast<double>(s.MemoryRSS) / 1048576.0;
    } else if (s.Status == "running") {
      ++st.CurrentRunning;
    }
  }
  if (st.TotalThaws > 0) st.AvgThawDurMs = weighted / static_cast<double>(st.TotalThaws);
  return st;
}

}  // namespace ostrel::s2z
