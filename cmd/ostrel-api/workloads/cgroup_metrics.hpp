// Host memory figures of a command-line workload, read from its systemd unit
// jorvainer-<name> through `systemctl show`. Never fails: every problem gives
// "not found". A name outside the workload name pattern never reaches systemctl.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::workloads {

struct CgroupMetrics {
  std::int64_t memory = 0;  // bytes in use
  std::int64_t limit = 0;   // bytes; 0 when none (infinity)
  bool active = false;
  bool found = false;
};

// Reads "Key=value" lines (the key before the first "=" at a position after
// the first character, the value trimmed). Memory values count only from 1
// to 2^62 - 1; anything else is 0. Not found without a LoadState, with an
// empty one or with "not-found".
CgroupMetrics parseSystemctlShow(std::string_view output);

CgroupMetrics workloadCgroupMetrics(const CliRunner& runner, const std::string& name);

// For each object item with a name (`name`, else `id`) whose unit is found:
// memory_usage, memory_raw_mb and, for a limit above 0, memory_limit.
void enrichCLIWorkloadMetrics(const CliRunner& runner, platform::json::Value& items);

}  // namespace ostrel::app::workloads
