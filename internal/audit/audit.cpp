#include "internal/audit/audit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "internal/auth/auth.hpp"
#include "internal/clientip/clientip.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::audit {

namespace json = platform::json;

platform::json::Value toJson(const Entry& e) {
  json::Value v = json::Value::object();
  v["id"] = e.id;
  v["timestamp"] = platform::timefmt::formatRFC3339Nano(e.timestamp);
  v["action"] = e.action;
  v["outcome"] = e.outcome;
  v["actorId"] = e.actorId;
  if (!e.actorIp.empty()) v["actorIp"] = e.actorIp;
  if (!e.resourceType.empty()) v["resourceType"] = e.resourceType;
  if (!e.resourceId.empty()) v["resourceId"] = e.resourceId;
  if (!e.detail.empty()) v["detail"] = e.detail;
  if (!e.metadata.empty()) {
    json::Value m = json::Value::object();
    for (const auto& [k, val] : e.metadata) m[k] = val;
    v["metadata"] = std::move(m);
  }
  return v;
}

platform::json::Value toJson(const AuditStats& s) {
  auto countMap = [](const std::map<std::string, std::int64_t>& counts) {
    json::Value m = json::Value::object();
    for (const auto& [k, n] : counts) m[k] = n;
    return m;
  };
  json::Value v = json::Value::object();
  v["totalEvents"] = s.totalEvents;
  v["bufferedEvents"] = s.bufferedEvents;
  v["byAction"] = countMap(s.byAction);
  v["byOutcome"] = countMap(s.byOutcome);
  return v;
}

std::string formatEchoLine(const Entry& e) {
  return fmt::format("[audit] seq={} action={} outcome={} actor={} ip={} resource={}/{} detail={}", e.id, e.action,
                     e.outcome, e.actorId, e.actorIp, e.resourceType, e.resourceId, platform::strfmt::quote(e.detail));
}

Logger::Logger(int capacity, bool logToStdout, Clock clock)
    : entries_(static_cast<std::size_t>(std::max(capacity, 1))), logStd_(logToStdout), clock_(std::move(clock)) {}

void Logger::Record(const Action& action, const Outcome& outcome, std::string actorID, std::string actorIP,
                    std::string resourceType, std::string resourceID, std::string detail,
                    std::map<std::string, std::string> metadata) {
  std::unique_lock lock(mu_);
  Entry& e = entries_[head_];
  e.id = ++count_;
  e.timestamp = clock_();
  e.action = action;
  e.outcome = outcome;
  e.actorId = std::move(actorID);
  e.actorIp = std::move(actorIP);
  e.resourceType = std::move(resourceType);
  e.resourceId = std::move(resourceID);
  e.detail = std::move(detail);
  e.metadata = std::move(metadata);
  head_ = (head_ + 1) % entries_.size();
  // Echoed under the lock so the lines appear in sequence order.
  if (logStd_) platform::log::printf("{}", formatEchoLine(e));
}

void Logger::RecordFromRequest(const platform::http::Request& r, const Action& action, const Outcome& outcome,
                               std::string resourceType, std::string resourceID, std::string detail,
                               std::map<std::string, std::string> metadata) {
  const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx);
  Record(action, outcome, ws != nullptr ? ws->id : "anonymous", clientip::FromRequest(r), std::move(resourceType),
         std::move(resourceID), std::move(detail), std::move(metadata));
}

namespace {

bool matches(const Entry& e, const QueryFilter& f) {
  auto same = [](const std::string& want, const std::string& have) { return want.empty() || want == have; };
  return same(f.action, e.action) && same(f.outcome, e.outcome) && same(f.actorId, e.actorId) &&
         same(f.resourceType, e.resourceType) && same(f.resourceId, e.resourceId) &&
         (!f.since || e.timestamp >= *f.since) && (!f.until || e.timestamp <= *f.until);
}

}  // namespace

std::vector<Entry> Logger::Query(const QueryFilter& filter) const {
  std::vector<Entry> out;
  std::shared_lock lock(mu_);
  const std::size_t cap = entries_.size();
  const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(count_), cap);
  for (std::size_t i = 0; i < kept; ++i) {
    const Entry& e = entries_[(head_ + cap - i - 1) % cap];
    if (!matches(e, filter)) continue;
    out.push_back(e);
    if (filter.limit > 0 && out.size() == static_cast<std::size_t>(filter.limit)) break;
  }
  return out;
}

AuditStats Logger::Stats() const {
  AuditStats s;
  std::shared_lock lock(mu_);
  const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(count_), entries_.size());
  s.totalEvents = count_;
  s.bufferedEvents = static_cast<std::int64_t>(kept);
  // The kept events are the first `kept` slots until the ring wraps, then all of them.
  for (std::size_t i = 0; i < kept; ++i) {
    ++s.byAction[entries_[i].action];
    ++s.byOutcome[entries_[i].outcome];
  }
  return s;
}

std::shared_ptr<Logger> New(int capacity, bool logToStdout) {
  return std::make_shared<Logger>(capacity, logToStdout, platform::systemClock());
}

}  // namespace ostrel::audit
