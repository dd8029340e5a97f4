// The seven alert routes under /api/v1 (all blocking: each takes the
// engine's lock, and a change writes the rules file).
// Replies are JSON objects built as maps, keys ascending; failures are the
// envelope {"success":false,"error":{"code","message"}}.
//   GET    /alerts/rules       {"rules":[...],"success":true,"total":n}; without
//                              a valid API key each action's "url" shows only
//                              its scheme and host
//   POST   /alerts/rules       201 {"rule": the rule as sent}; 400 INVALID_JSON,
//                              400 VALIDATION_ERROR (no name, or more than
//                              kMaxRuleActions actions), 500 PERSIST_ERROR
//   PUT    /alerts/rules/{id}  {"success":true}; 400 INVALID_JSON,
//                              VALIDATION_ERROR (too many actions), 404
//                              NOT_FOUND, 500 PERSIST_ERROR
//   DELETE /alerts/rules/{id}  {"success":true}; 404 NOT_FOUND, 500 PERSIST_ERROR
//   GET    /alerts/active      {"alerts":[...],"success":true,"total":n}
//   GET    /alerts/history     the same, newest first; ?limit= (default 50,
//                              at most kMaxHistory)
//   POST   /alerts/test        {"alert":...} after running the rule's actions
//                              for a test alert that is not stored, within
//                              the request's deadline; 400
//                              INVALID_JSON or VALIDATION_ERROR, 404, 500
//                              NOTIFICATION_ERROR with the notifier's text
// Bodies are read up to kMaxBodyBytes; only their first JSON value counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/alerting/engine.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/router.hpp"

namespace ostrel::alerting {

inline constexpr std::size_t kMaxBodyBytes = 1 << 20;
// The most actions a rule posted or put may carry.
inline constexpr std::size_t kMaxRuleActions = 16;

// The history route's limit: an optionally signed decimal that fits 64 bits,
// else kDefaultHistoryLimit (the engine treats 0 or less alike).
std::int64_t parseLimit(std::string_view text);

class Handler {
 public:
  // Serves `engine`, which must outlive the handler.
  explicit Handler(Engine& engine) : engine_(engine) {}

  // The seven routes on `api` (the /api/v1 router), blocking, in the order
  // above. The handler must outlive the router.
  void RegisterRoutes(platform::http::Router& api) const;

  void handleListRules(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleCreateRule(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleUpdateRule(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleDeleteRule(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleActiveAlerts(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleAlertHistory(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleTestAlert(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  Engine& engine_;
};

}  // namespace ostrel::alerting
