// The in-memory audit event log: the most recent security-relevant events of
// the running server (who did what to which resource, with what outcome, when
// and from which address), kept in a fixed ring and echoed to the process log.
// Nothing is written to disk; the log starts empty at every start.
//
//   auto log = audit::New(audit::DefaultCapacity, true);
//   log->RecordFromRequest(r, "workspace.settings", "success", "workspace", ws.id,
//                          "workspace settings updated", {});
//   auto newest = log->Query({.action = "workspace.settings", .limit = 10});
//
// Every operation is safe from many threads; Record is constant time and
// allocates nothing beyond the caller's texts and the log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"

namespace ostrel::audit {

using platform::Clock;
using platform::TimePoint;

// Free-form texts: dotted lower-case names ("workspace.settings") and
// "success" / "failure". The log attaches no meaning to their values.
using Action = std::string;
using Outcome = std::string;

inline constexpr int DefaultCapacity = 10000;

struct Entry {
  std::int64_t id = 0;  // 1 for the first event after start, then +1 per event
  TimePoint timestamp{};  // when Record ran (UTC)
  Action action{};
  Outcome outcome{};
  std::string actorId{};  // workspace ID of the caller, or "anonymous"
  std::string actorIp{};
  std::string resourceType{};
  std::string resourceId{};
  std::string detail{};
  std::map<std::string, std::string> metadata{};
};

// {"id","timestamp","action","outcome","actorId"[,"actorIp","resourceType",
// "resourceId","detail","metadata"]}: the optional members only when not empty.
platform::json::Value toJson(const Entry& e);

// The "[audit] seq=... detail=%q" line echoed for each event.
std::string formatEchoLine(const Entry& e);

// Empty texts and absent times match every event; limit <= 0 is unlimited.
struct QueryFilter {
  Action action{};
  Outcome outcome{};
  std::string actorId{};
  std::string resourceType{};
  std::string resourceId{};
  std::optional<TimePoint> since{};  // events at or after it
  std::optional<TimePoint> until{};  // events at or before it
  int limit = 0;
};

struct AuditStats {
  std::int64_t totalEvents = 0;     // recorded since start
  std::int64_t bufferedEvents = 0;  // still kept
  std::map<Action, std::int64_t> byAction{};
  std::map<Outcome, std::int64_t> byOutcome{};
};

// {"totalEvents","bufferedEvents","byAction","byOutcome"}; both maps are
// always objects.
platform::json::Value toJson(const AuditStats& s);

class Logger {
 public:
  // A ring of `capacity` slots (at least one), allocated now. With
  // `logToStdout` every event is also written to the process log.
  Logger(int capacity, bool logToStdout, Clock clock);

  // Appends one event, overwriting the oldest once the ring is full.
  void Record(const Action& action, const Outcome& outcome, std::string actorID, std::string actorIP,
              std::string resourceType, std::string resourceID, std::string detail,
              std::map<std::string, std::string> metadata);
  // Record with the request's workspace ("anonymous" without one) as actor
  // and its client address.
  void RecordFromRequest(const platform::http::Request& r, const Action& action, const Outcome& outcome,
                         std::string resourceType, std::string resourceID, std::string detail,
                         std::map<std::string, std::string> metadata);

  // Matching events, newest first, at most filter.limit when it is positive.
  std::vector<Entry> Query(const QueryFilter& filter) const;
  AuditStats Stats() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
  std::size_t head_ = 0;
  std::int64_t count_ = 0;
  bool logStd_;
  Clock clock_;
};

// The process-wide form: system clock.
std::shared_ptr<Logger> New(int capacity, bool logToStdout);

}  // namespace ostrel::audit
