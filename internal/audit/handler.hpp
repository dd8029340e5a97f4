// The two read-only routes over the audit log, under /api/v1:
//   GET /audit/events  {"count","events" (newest first),"limit"}
//   GET /audit/stats   AuditStats
// Malformed query values never produce an error: they fall back to the
// defaults or are ignored.
#pragma once

#include <memory>
#include <string_view>

#include "internal/audit/audit.hpp"
#include "platform/http/router.hpp"

namespace ostrel::audit {

inline constexpr int DefaultQueryLimit = 100;
inline constexpr int MaxQueryLimit = 1000;

// The effective `limit` of GET /audit/events: 100 when absent, empty, 0 or not
// made only of ASCII digits; 1000 when above 1000 (overflowing digits included).
int parseLimit(std::string_view value);

// The filter of GET /audit/events from its query parameters; a `since` or
// `until` that is not an RFC 3339 time is ignored.
QueryFilter filterFromRequest(const platform::http::Request& r);

class Handler {
 public:
  explicit Handler(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}

  // Registers both routes on `api`, the router mounted at /api/v1. The routes
  // refer to this Handler, which must outlive the router.
  void RegisterRoutes(platform::http::Router& api) const;

  void handleListEvents(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleStats(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  std::shared_ptr<Logger> logger_;
};

}  // namespace ostrel::audit
