// The workload name pattern ^[a-z0-9][a-z0-9-]{0,62}$, checked before any
// backend call for workload and VM names and ids, and before a name reaches
// the arguments of a command-line tool (it can never start with '-').
#pragma once

#include <string_view>

namespace ostrel::workloadname {

constexpr bool isValidWorkloadName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '-') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace ostrel::workloadname
