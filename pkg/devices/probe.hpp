// Host files and programs read by the host probes. Files: the first 64 KiB.
// Programs (uname, hostname, pgrep, pactl,
// nvidia-smi, lspci, and the readiness checks' programs): found on the search
// path, started from an argument vector, standard input from /dev/null.
//
// Each run gets 5 seconds or what is left of the caller's Context, whichever
// ends first; at the limit the program's process group is killed and the run
// counts as failed. At most 64 KiB of standard output and 4 KiB of standard
// error are kept, so a flooding program costs its limit and that cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.hpp"

namespace ostrel::devices {

inline constexpr std::chrono::seconds kProbeLimit{5};
inline constexpr std::size_t kProbeOutputCap = 64 << 10;

// The program's standard output (cut at the cap) when it started and exited
// with status 0; nothing when it could not start, failed or ran out of time.
std::optional<std::string> runProbe(const platform::Context& ctx, const std::vector<std::string>& argv);

// The first 64 KiB of a host file; nothing when it cannot be opened or read.
std::optional<std::string> readHostFile(const std::filesystem::path& path);

}  // namespace ostrel::devices
