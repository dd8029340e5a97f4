// The port numbers a deploy request may ask for (the container deploy's
// `port`, each of a VM's `ports`).
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel::app::workloads {

// A requested port above this is refused with 400 kInvalidPort before any
// outside call, never cut to fit the controller's 32-bit field; 0 or less
// still asks for no port.
inline constexpr std::int64_t kMaxPort = 65535;
inline constexpr std::string_view kInvalidPort = "INVALID_PORT";
inline constexpr std::string_view kInvalidPortMessage = "port must be 65535 or less (0 for none)";

}  // namespace ostrel::app::workloads
