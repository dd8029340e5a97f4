// The items of the workload list, one JSON object per workload. Container
// items come from the controller's status object, VM items from its live
// object; `toggleable` and `createdAt` are handed in by the list (the host's
// capabilities and the registry's time). Builders never fail: members that
// are missing or of another type count as "" or 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/json/json.hpp"

namespace ostrel::app::workloads {

// "59s", "59m", "23h 59m", "1d 0h".
std::string humanizeUptime(std::int64_t seconds);

// id, name, status (state; "frozen" when frozen; "unknown" when empty), mode
// "container", toggleable, uptime, cpu_usage, memory_usage, memory_limit 0, created_at.
platform::json::Value workloadItemFromStatus(const std::string& id, const platform::json::Value& status, bool toggleable,
                                             const std::string& createdAt);
platform::json::Value unknownWorkloadItem(const std::string& id, bool toggleable, const std::string& createdAt);

// The VM status of a controller phase (Pending -> "starting", Failed -> "error", ...).
std::string vmStatusFromPhase(const std::string& phase);
// The container keys with mode "vm", plus engine and the connection members.
platform::json::Value vmItemFromLive(const std::string& id, const platform::json::Value& live, bool toggleable,
                                     const std::string& createdAt);
// The VM console descriptor, keys in order: kind ("ode", "vnc", "serial" or
// "none" by the first connection text set), the three texts when non-empty,
// phase (the mapped status), ready (kind is not "none").
platform::json::Value vmConsoleFromLive(const platform::json::Value& live);
platform::json::Value unknownVMItem(const std::string& id, bool toggleable, const std::string& createdAt);

// The four fixed demonstration rows, times relative to `now` in local time.
platform::json::Value demoWorkloadRows(std::chrono::system_clock::time_point now);

}  // namespace ostrel::app::workloads
