/*
 * Reads memory figures for a workload's systemd unit through `systemctl show`, turns its Key=value
 * output into CgroupMetrics, and copies them into JSON workload items. The name is checked before
 * any process runs. An invalid name, a tool error or an unknown unit all give an all-zero,
 * not-found result.
 */
#include "cmd/ostrel-api/workloads/cgroup_metrics.hpp"

#include <charconv>
#include <map>

#include "cmd/ostrel-api/workloads/names.hpp"
#include "cmd/ostrel-api/workloads/tool_args.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::workloads {
namespace {

// The accepted upper bound is 2^62 - 1. A larger number, or text such as "infinity" that does not
// parse, counts as 0.
constexpr std::int64_t kMaxMemory = (std::int64_t{1} << 62) - 1;

// The whole text must be one decimal integer of at least 1. For example, "1 2", "-5", "0" and
// "infinity" all give 0.
std::int64_t memoryValue(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > kMaxMemory) return 0;
  return v;
}

}  // namespace

CgroupMetrics parseSystemctlShow(std::string_view output) {
  std::map<std::string, std::string, std::less<>> values;
  while (!output.empty()) {
    const std::size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // The last line is handled even when it has no trailing newline.
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    const std::size_t eq = line.find('=');
    // Lines with no '=' or with an empty key, such as "=x", are skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    // insert_or_assign lets a later line win. "MemoryCurrent=1 2" followed by "MemoryCurrent=99"
    // yields 99.
    values.insert_or_assign(std::string(line.substr(0, eq)), std::string(platform::strfmt::trimSpace(line.substr(eq + 1))));
  }
  auto get = [&](std::string_view key) -> std::string_view {
    auto it = values.find(key);
    return it == values.end() ? std::string_view() : std::string_view(it->second);
  };
  const std::string_view load = get("LoadState");
  if (load.empty() || load == "not-found") return {};
  // Fields are in order memory, limit, active, found. The active check compares the trimmed value,
  // so " active " still counts.
  return {memoryValue(get("MemoryCurrent")), memoryValue(get("MemoryMax")), get("ActiveState") == "active", true};
}

CgroupMetrics workloadCgroupMetrics(const CliRunner& runner, const std::string& name) {
  if (!isValidWorkloadName(name)) return {};
  CliRun r = runner.runCLI("systemctl", toolargs::systemctlShow(name));
  if (r.error) return {};
  return parseSystemctlShow(r.out);
}

void enrichCLIWorkloadMetrics(const CliRunner& runner, platform::json::Value& items) {
  for (auto& item : items) {
    if (!item.is_object()) continue;
    std::string name;
    if (auto it = item.find("name"); it != item.end() && it->is_string()) name = it->get<std::string>();
    // Falls back to `id` when `name` is missing, not a string or empty. An item with neither as a
    // non-empty string is left untouched.
    if (name.empty()) {
      auto it = item.find("id");
      if (it == item.end() || !it->is_string()) continue;
      name = it->get<std::string>();
    }
    const CgroupMetrics m = workloadCgroupMetrics(runner, name);
    if (!m.found) continue;
    item["memory_usage"] = m.memory;
    // Bytes are divided by 1048576 to give MiB; for example, 1572864 gives 1.5.
    item["memory_raw_mb"] = static_cast<double>(m.memory) / 1048576.0;
    // A limit of 0 (infinity or unparsable) leaves memory_limit absent rather than writing 0.
    if (m.limit > 0) item["memory_limit"] = m.limit;
  }
}

}  // namespace ostrel::app::workloads
