// The three metrics history routes under /api/v1, all GET and blocking
// (SQLite), answering {"result":{..},"success":true} with keys in ascending
// order and points in field order:
//   /metrics/history/workload/{id}?range=  {points, range, workload_id}
//   /metrics/history/system?range=         {points, range}
//   /metrics/summary                       the eight figures of the newest
//                                          120-second bucket
// `range` is "1h", "6h", "24h", "7d" or "30d"; anything else means 24h.
// Without a store, or without rows in the window, the history routes answer
// demonstration series of the same shape and the summary the fixed
// demonstration figures. A failing history query answers 500 {"error":{"code":
// "Internal Server Error","message":"query failed: <error>"},"success":false};
// a failing summary query is logged and answered with the demonstration figures.
#pragma once

#include <string_view>
#include <vector>

#include "internal/tsdb/store.hpp"
#include "platform/http/router.hpp"

namespace ostrel::tsdb {

// The window of a `range` value: its start before `now`, and its label.
struct Range {
  TimePoint start;
  std::string_view label;
};
Range parseRange(std::string_view raw, TimePoint now);

// Demonstration series over [start, end): at most 100 points, (end - start)
// / 100 apart (at least one second), the same for equal arguments.
std::vector<WorkloadDataPoint> generateDemoWorkloadPoints(TimePoint start, TimePoint end);
std::vector<SystemDataPoint> generateDemoSystemPoints(TimePoint start, TimePoint end);

class Handler {
 public:
  // `store` may be null (demonstration mode); it must outlive the handler.
  explicit Handler(Store* store, Clock clock = platform::systemClock()) : store_(store), clock_(std::move(clock)) {}

  // Hands over the store opened after the routes were registered; start-up
  // only, before the server serves.
  void setStore(Store* store) { store_ = store; }

  // The routes refer to this Handler, which must outlive the router.
  void RegisterRoutes(platform::http::Router& api) const;

  void handleWorkloadHistory(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleSystemHistory(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleSummary(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  Store* store_;
  Clock clock_;
};

}  // namespace ostrel::tsdb
