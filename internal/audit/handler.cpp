/*
 * Serves the two read-only audit routes. Query parameters become a QueryFilter through
 * filterFromRequest and parseLimit. The logger then runs the query or computes the stats, and
 * writeJSON sends the result as a 200 JSON body. Handler holds only the shared logger, and
 * malformed parameters never turn into an error response.
 */
#include "internal/audit/handler.hpp"

#include <algorithm>

#include "platform/timefmt/timefmt.hpp"

namespace ostrel::audit {

namespace http = platform::http;
namespace json = platform::json;

int parseLimit(std::string_view value) {
  if (value.empty()) return DefaultQueryLimit;
  long long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return DefaultQueryLimit;
    // Saturate: every value above the maximum means the maximum.
    n = std::min<long long>(n * 10 + (c - '0'), MaxQueryLimit + 1);
  }
  // Reached for a digit string whose value is zero, such as "0" or "000", which the loop alone
  // would have returned as 0.
  if (n == 0) return DefaultQueryLimit;
  // The saturation keeps n at most 1001, so n * 10 + 9 never overflows; "5000" stops at 1001 and
  // is clamped to 1000.
  return static_cast<int>(std::min<long long>(n, MaxQueryLimit));
}

QueryFilter filterFromRequest(const http::Request& r) {
  QueryFilter f;
  f.action = r.queryValue("action");
  f.outcome = r.queryValue("outcome");
  f.actorId = r.queryValue("actorId");
  f.resourceType = r.queryValue("resourceType");
  f.resourceId = r.queryValue("resourceId");
  // Absent, empty and unparsable times all give nullopt, so a bad since or until simply drops that
  // bound.
  auto timeParam = [&](std::string_view key) -> std::optional<TimePoint> {
    const std::string v = r.queryValue(key);
    if (v.empty()) return std::nullopt;
    auto t = platform::timefmt::parseRFC3339(v);
    if (!t) return std::nullopt;
    return *t;
  };
  f.since = timeParam("since");
  f.until = timeParam("until");
  f.limit = parseLimit(r.queryValue("limit"));
  return f;
}

namespace {

void writeJSON(http::ResponseWriter& w, const json::Value& v) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write(json::encode(v));
}

}  // namespace

void Handler::RegisterRoutes(http::Router& api) const {
  api.get("/audit/events", [this](http::ResponseWriter& w, http::Request& r) { handleListEvents(w, r); }, http::inlineRoute);
  api.get("/audit/stats", [this](http::ResponseWriter& w, http::Request& r) { handleStats(w, r); }, http::inlineRoute);
}

void Handler::handleListEvents(http::ResponseWriter& w, http::Request& r) const {
  const QueryFilter filter = filterFromRequest(r);
  const std::vector<Entry> events = logger_->Query(filter);
  json::Value list = json::Value::array();
  for (const Entry& e : events) list.push_back(toJson(e));
  json::Value v = json::Value::object();
  // count is the number of events actually returned, while limit echoes the effective cap, so a
  // short result shows count below limit.
  v["count"] = events.size();
  v["events"] = std::move(list);
  v["limit"] = filter.limit;
  writeJSON(w, v);
}

void Handler::handleStats(http::ResponseWriter& w, http::Request&) const { writeJSON(w, toJson(logger_->Stats())); }

}  // namespace ostrel::audit
