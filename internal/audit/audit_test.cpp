#include "internal/audit/audit.hpp"

#include <gtest/gtest.h>

#include "internal/auth/auth.hpp"
#include "platform/http/recorder.hpp"
#include "platform/log/log.hpp"

#include <sstream>

namespace ostrel::audit {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const TimePoint kStart = sys_days{2025y / March / 7} + 12h;

// Each reading is one second after the previous one: event n is at kStart + (n-1) s.
Clock steppingClock() {
  auto next = std::make_shared<TimePoint>(kStart);
  return [next] {
    TimePoint t = *next;
    *next += 1s;
    return t;
  };
}

std::vector<std::int64_t> ids(const std::vector<Entry>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

void recordAction(Logger& log, const Action& action, const Outcome& outcome = "success") {
  log.Record(action, outcome, "ws-1", "192.0.2.1", "workspace", "ws-1", "", {});
}

TEST(LoggerTest, RingKeepsTheNewestAndCountsEveryEvent) {
  Logger log(DefaultCapacity, false, steppingClock());
  EXPECT_TRUE(log.Query({}).empty());
  for (int i = 0; i < DefaultCapacity + 1; ++i) recordAction(log, i == 0 ? "first" : "later");

  const auto all = log.Query({});
  ASSERT_EQ(all.size(), static_cast<std::size_t>(DefaultCapacity));
  EXPECT_EQ(all.front().id, DefaultCapacity + 1);  // newest first
  EXPECT_EQ(all.back().id, 2);                     // event 1 was overwritten
  const AuditStats s = log.Stats();
  EXPECT_EQ(s.totalEvents, DefaultCapacity + 1);
  EXPECT_EQ(s.bufferedEvents, DefaultCapacity);
  EXPECT_EQ(s.byAction, (std::map<Action, std::int64_t>{{"later", DefaultCapacity}}));
  EXPECT_EQ(s.byOutcome, (std::map<Outcome, std::int64_t>{{"success", DefaultCapacity}}));
}

TEST(LoggerTest, WrapAroundKeepsOrderAcrossTheSeam) {
  Logger log(3, false, steppingClock());
  for (int i = 0; i < 7; ++i) recordAction(log, "a");
  EXPECT_EQ(ids(log.Query({})), (std::vector<std::int64_t>{7, 6, 5}));
  EXPECT_EQ(ids(log.Query({.limit = 2})), (std::vector<std::int64_t>{7, 6}));
}

TEST(LoggerTest, QueryFilters) {
  Logger log(100, false, steppingClock());
  log.Record("workspace.settings", "success", "ws-1", "", "workspace", "ws-1", "", {});   // 1
  log.Record("workspace.settings", "failure", "ws-2", "", "workspace", "ws-2", "", {});   // 2
  log.Record("mcp.tool_call", "success", "ws-1", "", "conversion", "m-1", "", {});        // 3
  log.Record("mcp.tool_call", "success", "anonymous", "", "conversion", "m-2", "", {});   // 4
  log.Record("desktop.share", "success", "ws-2", "", "", "", "", {});                     // 5
  const TimePoint t2 = kStart + 1s, t4 = kStart + 3s;

  struct Case {
    const char* name;
    QueryFilter filter;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"no filter", {}, {5, 4, 3, 2, 1}},
      {"action", {.action = "workspace.settings"}, {2, 1}},
      {"action is case-sensitive", {.action = "Workspace.Settings"}, {}},
      {"outcome", {.outcome = "failure"}, {2}},
      {"actor", {.actorId = "ws-1"}, {3, 1}},
      {"resource type", {.resourceType = "conversion"}, {4, 3}},
      {"resource id", {.resourceId = "m-2"}, {4}},
      {"combined", {.action = "mcp.tool_call", .actorId = "ws-1"}, {3}},
      {"since is inclusive", {.since = t4}, {5, 4}},
      {"until is inclusive", {.until = t2}, {2, 1}},
      {"since and until on one event", {.since = t2, .until = t2}, {2}},
      {"between", {.since = t2, .until = t4}, {4, 3, 2}},
      {"limit keeps the newest", {.limit = 2}, {5, 4}},
      {"limit after filtering", {.actorId = "ws-2", .limit = 1}, {5}},
      {"negative limit is unlimited", {.limit = -1}, {5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(log.Query(c.filter)), c.want) << c.name;
}

TEST(LoggerTest, RecordFromRequestTakesTheWorkspaceAndClientAddress) {
  Logger log(10, false, steppingClock());
  auto r = platform::http::newRequest("PUT", "/api/v1/workspace/settings", "", "198.51.100.4:5555");
  log.RecordFromRequest(r, "workspace.settings", "success", "workspace", "", "d", {});
  r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{"ws-9", "Nine"}));
  log.RecordFromRequest(r, "workspace.settings", "success", "workspace", "ws-9", "d", {{"k", "v"}});

  const auto events = log.Query({});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].actorId, "anonymous");
  EXPECT_EQ(events[1].actorIp, "198.51.100.4");
  EXPECT_EQ(events[0].actorId, "ws-9");
  EXPECT_EQ(events[0].metadata, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(EntryTest, JsonOmitsEmptyMembersAndKeepsFieldOrder) {
  Entry e{.id = 7, .timestamp = kStart + 500ms, .action = "a.b", .outcome = "success", .actorId = "anonymous"};
  EXPECT_EQ(platform::json::encode(toJson(e)),
            R"({"id":7,"timestamp":"2025-03-07T12:00:00.5Z","action":"a.b","outcome":"success","actorId":"anonymous"})"
            "\n");
  e.actorIp = "::1";
  e.resourceType = "conversion";
  e.resourceId = "m<1>";
  e.detail = "done";
  e.metadata = {{"workspace", "ws"}, {"sourceImage", "alpine"}};
  EXPECT_EQ(platform::json::encode(toJson(e)),
            R"({"id":7,"timestamp":"2025-03-07T12:00:00.5Z","action":"a.b","outcome":"success","actorId":"anonymous",)"
            R"("actorIp":"::1","resourceType":"conversion","resourceId":"m\u003c1\u003e","detail":"done",)"
            R"("metadata":{"sourceImage":"alpine","workspace":"ws"}})"
            "\n");
}

TEST(EntryTest, EchoLine) {
  Entry e{.id = 3, .action = "workspace.settings", .outcome = "success", .actorId = "ws-1", .actorIp = "10.0.0.1",
          .resourceType = "workspace", .resourceId = "ws-1", .detail = "say \"hi\"\n"};
  EXPECT_EQ(formatEchoLine(e),
            R"([audit] seq=3 action=workspace.settings outcome=success actor=ws-1 ip=10.0.0.1 resource=workspace/ws-1 detail="say \"hi\"\n")");
  Entry bare{.id = 4, .action = "x", .outcome = "failure", .actorId = "anonymous"};
  EXPECT_EQ(formatEchoLine(bare), R"([audit] seq=4 action=x outcome=failure actor=anonymous ip= resource=/ detail="")");
}

TEST(LoggerTest, EchoesEachEventToTheProcessLog) {
  std::ostringstream captured;
  const auto previous = platform::log::output();
  platform::log::setOutput(platform::log::streamOutput(captured));
  Logger echoing(10, true, steppingClock());
  echoing.Record("a.b", "success", "ws-1", "10.0.0.1", "", "", "x", {});
  Logger quiet(10, false, steppingClock());
  quiet.Record("c.d", "success", "ws-1", "10.0.0.1", "", "", "y", {});
  platform::log::setOutput(previous);

  const std::string text = captured.str();
  EXPECT_NE(text.find(" [audit] seq=1 action=a.b outcome=success actor=ws-1 ip=10.0.0.1 resource=/ detail=\"x\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("c.d"), std::string::npos);
}

TEST(StatsTest, EmptyLogEncodesEmptyObjects) {
  Logger log(10, false, steppingClock());
  EXPECT_EQ(platform::json::encode(toJson(log.Stats())),
            R"({"totalEvents":0,"bufferedEvents":0,"byAction":{},"byOutcome":{}})"
            "\n");
}

}  // namespace
}  // namespace ostrel::audit
