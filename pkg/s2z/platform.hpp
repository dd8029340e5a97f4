// Scale-to-zero's view of the host: which platform it runs on, the settings
// each platform gets, and the cgroup v2 files of a container's
// systemd-nspawn unit below the cgroup base ("/sys/fs/cgroup/machine.slice"
// in production):
//   <base>/systemd-nspawn@<name>.service/cgroup.freeze         "1" frozen, "0" thawed
//   <base>/systemd-nspawn@<name>.service/memory.current        decimal bytes
//   <base>/systemd-nspawn@<name>.service/memory.swap.current   decimal bytes
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"

namespace ostrel::s2z {

struct Config {
  std::chrono::nanoseconds IdleTimeout{0};
  std::chrono::nanoseconds VMIdleTimeout{0};
  std::chrono::nanoseconds CheckInterval{0};
  bool EnableVMPause = false;
  double SwapThreshold = 0;  // swap over memory above which a WSL2 thaw is refused
};

// "wsl2" when <root>/proc/version mentions microsoft or wsl (any case); else
// "lima" when limactl is on the search path or `limaInstance` (LIMA_INSTANCE)
// is not empty; else "native-linux".
std::string DetectPlatform(const std::filesystem::path& root, std::string_view limaInstance);

// The settings of a platform: lima 5 min / 30 min / 10 s / pause; wsl2 3 min /
// 0 / 5 s; anything else 5 min / 0 / 10 s; swap threshold 0.3 everywhere.
Config DefaultConfig(std::string_view platform);

std::filesystem::path CgroupFreezePath(const std::filesystem::path& base, std::string_view name);
std::filesystem::path CgroupMemoryPath(const std::filesystem::path& base, std::string_view name);
std::filesystem::path CgroupSwapPath(const std::filesystem::path& base, std::string_view name);

// Writes "1" (freeze) or "0" (thaw), no line end, creating the file with mode
// 0644 or truncating it. Failure: "write cgroup.freeze: <cause>".
platform::Error WriteCgroupFreeze(const std::filesystem::path& path, bool freeze);
// Whether the trimmed content is "1". Failure: "read cgroup.freeze: <cause>".
platform::Result<bool> ReadCgroupFreeze(const std::filesystem::path& path);
// The trimmed content as an unsigned decimal. Failures "read memory.current:
// <cause>", "parse memory.current: <cause>" (memory.swap.current likewise).
platform::Result<std::uint64_t> ReadMemoryCurrent(const std::filesystem::path& path);
platform::Result<std::uint64_t> ReadSwapCurrent(const std::filesystem::path& path);

}  // namespace ostrel::s2z
