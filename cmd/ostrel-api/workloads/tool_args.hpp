// The argument forms this server gives the product tool `jorv`, the runtime
// tool `jorvainer` and `systemctl`, in one place. Values from a request are
// checked against the workload name pattern before they reach any of these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app::workloads::toolargs {

// `jorv <verb> <id>` with start, stop, restart, destroy, freeze or thaw:
// exactly two arguments.
inline std::vector<std::string> jorvAction(std::string_view verb, std::string_view id) {
  return {std::string(verb), std::string(id)};
}

// `jorv list -o json`: every workload as a JSON array.
inline std::vector<std::string> jorvList() { return {"list", "-o", "json"}; }

// `jorv status <id>`: one workload's status object.
inline std::vector<std::string> jorvStatus(std::string_view id) { return {"status", std::string(id)}; }

// `systemctl show jorvainer-<name> -p MemoryCurrent -p MemoryMax -p LoadState -p ActiveState`.
inline std::vector<std::string> systemctlShow(std::string_view name) {
  return {"show", "jorvainer-" + std::string(name), "-p", "MemoryCurrent", "-p", "MemoryMax",
          "-p", "LoadState", "-p", "ActiveState"};
}

}  // namespace ostrel::app::workloads::toolargs
