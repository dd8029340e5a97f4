/*
 * Turns backend status and live VM objects into the flat JSON rows the workload list and console
 * views return. Small readers take strings and numbers from an object with empty or zero defaults,
 * so missing or mistyped fields never throw. baseItem fills the fields shared by container and VM
 * rows, the VM builders add connection strings, and phases are mapped to a small set of statuses.
 * demoWorkloadRows returns fixed sample rows with creation times counted back from the given time.
 */
#include "cmd/ostrel-api/workloads/items.hpp"

#include <cmath>

#include "platform/timefmt/timefmt.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::json::Value;

// A missing key and a non-string value both give an empty string.
std::string textOf(const Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-numeric value gives 0.0, which uptimeOf then treats as no uptime.
double numberOf(const Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The whole part of `d`, held within the 64-bit range.
std::int64_t wholeOf(double d) {
  // 9.2e18 is just under the largest 64-bit value, so the casts below cannot overflow; other
  // values truncate toward zero, as 3.9 gives 3 and -3.9 gives -3.
  constexpr double kLimit = 9.2e18;
  if (std::isnan(d)) return 0;
  if (d >= kLimit) return static_cast<std::int64_t>(kLimit);
  if (d <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(d);
}

std::string uptimeOf(const Value& obj) {
  const std::int64_t s = wholeOf(numberOf(obj, "uptimeS"));
  // Zero or negative seconds give an empty uptime instead of "0s".
  return s > 0 ? humanizeUptime(s) : std::string();
}

Value baseItem(const std::string& id, std::string status, const char* mode, bool toggleable, std::string uptime,
               double cpu, std::int64_t memory, const std::string& createdAt) {
  Value v = Value::object();
  v["id"] = id;
  v["name"] = id;
  // An empty status becomes "unknown", so a row never has a blank status.
  v["status"] = status.empty() ? "unknown" : std::move(status);
  v["mode"] = mode;
  v["toggleable"] = toggleable;
  v["uptime"] = std::move(uptime);
  v["cpu_usage"] = cpu;
  v["memory_usage"] = memory;
  // The limit is always 0 in these rows; only the demo rows carry one.
  v["memory_limit"] = 0;
  v["created_at"] = createdAt;
  return v;
}

}  // namespace

std::string humanizeUptime(std::int64_t s) {
  // Shows at most two units: 45 gives "45s", 125 gives "2m", 3700 gives "1h 1m", 90000 gives "1d
  // 1h".
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h " + std::to_string(s % 3600 / 60) + "m";
  return std::to_string(s / 86400) + "d " + std::to_string(s % 86400 / 3600) + "h";
}

Value workloadItemFromStatus(const std::string& id, const Value& status, bool toggleable, const std::string& createdAt) {
  std::string state = textOf(status, "state");
  // A true "frozen" flag overrides whatever state was given; a false or non-boolean flag leaves
  // it.
  if (auto it = status.find("frozen"); it != status.end() && it->is_boolean() && it->get<bool>()) state = "frozen";
  return baseItem(id, std::move(state), "container", toggleable, uptimeOf(status), numberOf(status, "cpuPercent"),
                  wholeOf(numberOf(status, "memBytes")), createdAt);
}

Value unknownWorkloadItem(const std::string& id, bool toggleable, const std::string& createdAt) {
  return baseItem(id, "unknown", "container", toggleable, "", 0, 0, createdAt);
}

// Known phases map to lower-case statuses, empty means unknown, and any other phase such as
// "Migrating" passes through unchanged.
std::string vmStatusFromPhase(const std::string& phase) {
  if (phase == "Pending" || phase == "Scheduling" || phase == "Starting") return "starting";
  if (phase == "Running") return "running";
  if (phase == "Stopping") return "stopping";
  if (phase == "Stopped") return "stopped";
  if (phase == "Failed") return "error";
  if (phase == "Unknown" || phase.empty()) return "unknown";
  return phase;
}

namespace {

// The mapped `phase`, or `state` when the phase is empty.
std::string vmStatusOfLive(const Value& live) {
  // The phase wins when present; "state" is used only when the phase is empty or missing.
  std::string phase = textOf(live, "phase");
  if (phase.empty()) phase = textOf(live, "state");
  return vmStatusFromPhase(phase);
}

}  // namespace

Value vmItemFromLive(const std::string& id, const Value& live, bool toggleable, const std::string& createdAt) {
  Value v = baseItem(id, vmStatusOfLive(live), "vm", toggleable, uptimeOf(live), numberOf(live, "cpuPercent"),
                     wholeOf(numberOf(live, "memBytes")), createdAt);
  // Each connection field is empty when the live object lacks it, so VM rows always carry the same
  // keys.
  v["engine"] = textOf(live, "engine");
  v["ode_connection_string"] = textOf(live, "odeConnectionString");
  v["vnc_connection_string"] = textOf(live, "vncConnectionString");
  v["console_serial"] = textOf(live, "consoleSerial");
  v["vm_ip"] = textOf(live, "vmIP");
  v["host_ip"] = textOf(live, "hostIP");
  return v;
}

Value vmConsoleFromLive(const Value& live) {
  const std::string ode = textOf(live, "odeConnectionString");
  const std::string vnc = textOf(live, "vncConnectionString");
  const std::string serial = textOf(live, "consoleSerial");
  // The first non-empty connection string picks the kind, in the order ode, vnc, serial.
  const char* kind = !ode.empty() ? "ode" : !vnc.empty() ? "vnc" : !serial.empty() ? "serial" : "none";
  Value v = Value::object();
  v["kind"] = kind;
  // Unlike the VM row, the console object includes only the connection strings that are present.
  if (!ode.empty()) v["ode_connection_string"] = ode;
  if (!vnc.empty()) v["vnc_connection_string"] = vnc;
  if (!serial.empty()) v["console_serial"] = serial;
  v["phase"] = vmStatusOfLive(live);
  // ready is true exactly when some connection string was found.
  v["ready"] = std::string_view(kind) != "none";
  return v;
}

Value unknownVMItem(const std::string& id, bool toggleable, const std::string& createdAt) {
  Value v = baseItem(id, "unknown", "vm", toggleable, "", 0, 0, createdAt);
  // Only engine is added; the connection fields of full VM rows are absent here.
  v["engine"] = "";
  return v;
}

Value demoWorkloadRows(std::chrono::system_clock::time_point now) {
  struct Row {
    const char *id, *name, *status, *mode, *uptime;
    double cpu;
    std::int64_t memory, limit;
    int hoursAgo;
  };
  static constexpr Row kRows[] = {
      {"demo-nginx-01", "nginx-demo", "running", "container", "4h 22m", 1.4, 67108864, 268435456, 48},
      {"demo-pg-02", "postgres-demo", "running", "hybrid-native", "1d 7h", 3.2, 134217728, 536870912, 120},
      {"demo-redis-03", "redis-cache", "running", "container", "2d 19h", 0.4, 25165824, 268435456, 168},
      {"demo-api-04", "node-api", "stopped", "container", "", 0, 0, 268435456, 240},
  };
  Value rows = Value::array();
  for (const Row& r : kRows) {
    Value v = Value::object();
    v["id"] = r.id;
    v["name"] = r.name;
    v["status"] = r.status;
    v["mode"] = r.mode;
    v["uptime"] = r.uptime;
    v["cpu_usage"] = r.cpu;
    v["memory_usage"] = r.memory;
    v["memory_limit"] = r.limit;
    // Each row is created a fixed number of hours before `now`, formatted as RFC 3339 in local
    // time.
    v["created_at"] = platform::timefmt::formatRFC3339Local(now - std::chrono::hours(r.hoursAgo));
    rows.push_back(std::move(v));
  }
  return rows;
}

}  // namespace ostrel::app::workloads
