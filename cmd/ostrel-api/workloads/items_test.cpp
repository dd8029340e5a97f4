/*
 * Tests for the workload item builders. Each case decodes a JSON status or live object, builds the
 * item and compares its encoded text byte for byte, so key order and number format are pinned
 * along with the values. The tables cover the uptime thresholds, the phase map, members that are
 * null or of another type, and numbers far outside the integer range. The demo rows are checked
 * only by shape, since their times follow the clock.
 */
#include "cmd/ostrel-api/workloads/items.hpp"

#include <gtest/gtest.h>

namespace ostrel::app::workloads {
namespace {

using platform::json::Value;

// encode ends its output with a newline, so every expected string below appends "\n".
std::string encoded(const Value& v) { return platform::json::encode(v); }

// The cases sit on each side of the 60, 3600 and 86400 second thresholds. 3725 is 1h 2m 5s and
// shows that seconds drop once hours show; 90061 is 1d 1h 1m 1s and shows that minutes drop once
// days show.
TEST(HumanizeUptime, Boundaries) {
  const std::pair<std::int64_t, const char*> cases[] = {{0, "0s"},          {59, "59s"},         {60, "1m"},
                                                        {3599, "59m"},      {3600, "1h 0m"},     {86399, "23h 59m"},
                                                        {86400, "1d 0h"},   {90061, "1d 1h"},    {3725, "1h 2m"}};
  for (const auto& [s, want] : cases) EXPECT_EQ(humanizeUptime(s), want) << s;
}

// Case 1: frozen true wins over state "running", and the fractions of 3725.9 and 1048576.7 are cut
// to "1h 2m" and 1048576. Case 2: every member has the wrong type, so status is "unknown", the
// numbers are 0, and an uptime of 0.5 gives "" rather than "0s". Case 3 pins what 1e300 and -1e300
// come out as.
TEST(WorkloadItemFromStatus, Rules) {
  struct Case {
    const char* status;
    const char* want;
  } cases[] = {
      {R"({"state":"running","frozen":true,"uptimeS":3725.9,"cpuPercent":2.5,"memBytes":1048576.7})",
       R"({"id":"w","name":"w","status":"frozen","mode":"container","toggleable":true,"uptime":"1h 2m","cpu_usage":2.5,"memory_usage":1048576,"memory_limit":0,"created_at":"T"})"},
      {R"({"state":5,"uptimeS":0.5,"cpuPercent":"9","memBytes":null,"frozen":"yes"})",
       R"({"id":"w","name":"w","status":"unknown","mode":"container","toggleable":true,"uptime":"","cpu_usage":0,"memory_usage":0,"memory_limit":0,"created_at":"T"})"},
      {R"({"state":"stopped","uptimeS":1e300,"memBytes":-1e300})",
       R"({"id":"w","name":"w","status":"stopped","mode":"container","toggleable":true,"uptime":"106481481481481d 11h","cpu_usage":0,"memory_usage":-9200000000000000000,"memory_limit":0,"created_at":"T"})"},
  };
  for (const auto& c : cases) {
    // decodeBody is dereferenced without a check, so each case's text must be valid JSON.
    EXPECT_EQ(encoded(workloadItemFromStatus("w", *platform::json::decodeBody(c.status), true, "T")),
              std::string(c.want) + "\n");
  }
  // The unknown item has the same keys in the same order with empty or zero values, and it passes
  // toggleable and created_at through.
  EXPECT_EQ(encoded(unknownWorkloadItem("w", false, "")),
            R"({"id":"w","name":"w","status":"unknown","mode":"container","toggleable":false,"uptime":"","cpu_usage":0,"memory_usage":0,"memory_limit":0,"created_at":""})"
            "\n");
}

// Pending, Scheduling and Starting all map to "starting", and Failed maps to "error". Both
// "Unknown" and "" give "unknown". An unmapped phase such as "Migrating" passes through unchanged,
// and the match is case-sensitive: "running" also passes through as itself.
TEST(VMItems, PhaseMapAndLiveMembers) {
  const std::pair<const char*, const char*> phases[] = {
      {"Pending", "starting"}, {"Scheduling", "starting"}, {"Starting", "starting"}, {"Running", "running"},
      {"Stopping", "stopping"}, {"Stopped", "stopped"},    {"Failed", "error"},      {"Unknown", "unknown"},
      {"", "unknown"},          {"Migrating", "Migrating"}, {"running", "running"}};
  for (const auto& [phase, want] : phases) EXPECT_EQ(vmStatusFromPhase(phase), want) << phase;

  // Case 1: phase "Running" wins over state "Stopped", 59.9s is cut to "59s", and the connection
  // members follow the container keys under snake-case names. Case 2: an empty phase falls back to
  // state "Failed", giving "error", and engine 7 or a null vmIP become "". Case 3: a phase that is
  // not a string also falls back to state.
  struct Case {
    const char* live;
    const char* want;
  } cases[] = {
      {R"({"phase":"Running","state":"Stopped","engine":"qemu","odeConnectionString":"ode://h","vncConnectionString":"vnc://h",)"
       R"("consoleSerial":"/dev/pts/1","vmIP":"10.0.0.2","hostIP":"192.0.2.1","uptimeS":59.9,"cpuPercent":1.5,"memBytes":1048576.7})",
       R"({"id":"v","name":"v","status":"running","mode":"vm","toggleable":false,"uptime":"59s","cpu_usage":1.5,"memory_usage":1048576,"memory_limit":0,"created_at":"T",)"
       R"("engine":"qemu","ode_connection_string":"ode://h","vnc_connection_string":"vnc://h","console_serial":"/dev/pts/1","vm_ip":"10.0.0.2","host_ip":"192.0.2.1"})"},
      {R"({"phase":"","state":"Failed","engine":7,"vmIP":null,"uptimeS":0.5})",
       R"({"id":"v","name":"v","status":"error","mode":"vm","toggleable":false,"uptime":"","cpu_usage":0,"memory_usage":0,"memory_limit":0,"created_at":"T",)"
       R"("engine":"","ode_connection_string":"","vnc_connection_string":"","console_serial":"","vm_ip":"","host_ip":""})"},
      {R"({"phase":3,"state":"Pending"})",
       R"({"id":"v","name":"v","status":"starting","mode":"vm","toggleable":false,"uptime":"","cpu_usage":0,"memory_usage":0,"memory_limit":0,"created_at":"T",)"
       R"("engine":"","ode_connection_string":"","vnc_connection_string":"","console_serial":"","vm_ip":"","host_ip":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(vmItemFromLive("v", *platform::json::decodeBody(c.live), false, "T")), std::string(c.want) + "\n");
  }
  // Unlike vmItemFromLive, the unknown VM item adds only engine after the container keys and has
  // no connection members.
  EXPECT_EQ(encoded(unknownVMItem("v", true, "T")),
            R"({"id":"v","name":"v","status":"unknown","mode":"vm","toggleable":true,"uptime":"","cpu_usage":0,"memory_usage":0,"memory_limit":0,"created_at":"T","engine":""})"
            "\n");
}

// Only the row count and a few fixed members are checked, because created_at and uptime depend on
// now.
TEST(DemoRows, FixedRowsRelativeToNow) {
  const Value rows = demoWorkloadRows(std::chrono::system_clock::now());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1]["mode"], "hybrid-native");
  EXPECT_EQ(rows[3]["uptime"], "");
  EXPECT_FALSE(rows[0].contains("toggleable"));
}

}  // namespace
}  // namespace ostrel::app::workloads
