/*
 * Serves the alert engine over HTTP. Each route handler reads and checks its request, calls the
 * engine (or the engine's notifier for a test alert), and writes a JSON reply through shared
 * helpers that add "success" and, on failure, an error code and message. Rule bodies go through
 * readBody, then ruleFromJson, then the action-count check. Every failing step writes its reply
 * before returning nullopt, so a caller that gets nothing just returns. Listings shorten webhook
 * URLs to their origin when authentication put no workspace on the request.
 */
#include "pkg/alerting/handler.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "internal/auth/auth.hpp"
#include "platform/http/reply.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/json/json.hpp"

namespace ostrel::alerting {

namespace http = platform::http;
namespace json = platform::json;
using platform::Error;

namespace {

// {"error":{"code","message"},"success":false}: built as a map, keys ascending.
void fail(http::ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  json::Value v = http::errorBody(code, message);
  v["success"] = false;
  http::writeJSON(w, status, v);
}

void writeInvalidJSON(http::ResponseWriter& w) { fail(w, 400, "INVALID_JSON", "Could not parse request body"); }

// The first JSON value of the body, or nothing after answering 400. A body
// cut at the bound still counts when its first value ended before it.
std::optional<json::Value> readBody(http::ResponseWriter& w, http::Request& r) {
  const http::BodyResult body = r.readBody(kMaxBodyBytes);
  std::optional<json::Value> value;
  // A body that failed with an I/O error is never decoded, so the caller answers 400 INVALID_JSON
  // instead of acting on a partial read. A body cut at the bound is still decoded.
  if (body.status != http::BodyStatus::ioError) value = json::decodeBody(body.data);
  if (!value) writeInvalidJSON(w);
  return value;
}

// The rule of the body, or nothing after answering 400. Each action may cost
// an evaluation two webhook time-outs: a rule has at most kMaxRuleActions.
std::optional<AlertRule> readRule(http::ResponseWriter& w, http::Request& r) {
  auto value = readBody(w, r);
  if (!value) return std::nullopt;
  // A value that is JSON but not a valid rule, such as "enabled":"yes", gets the same INVALID_JSON
  // answer as text that does not parse.
  auto rule = ruleFromJson(*value);
  if (!rule) {
    writeInvalidJSON(w);
    return std::nullopt;
  }
  // A rule without an actions field passes this check. With kMaxRuleActions actions a rule passes;
  // with one more it is refused.
  if (rule->actions && rule->actions->size() > kMaxRuleActions) {
    fail(w, 400, "VALIDATION_ERROR", fmt::format("A rule has at most {} actions", kMaxRuleActions));
    return std::nullopt;
  }
  return std::move(*rule);
}

json::Value success() {
  json::Value v = json::Value::object();
  v["success"] = true;
  return v;
}

// {<key>: list, "success": true, "total": n}
void writeList(http::ResponseWriter& w, std::string_view key, json::Value list) {
  json::Value v = json::Value::object();
  // The size is taken before the list is moved into the reply object.
  const std::size_t total = list.size();
  v[std::string(key)] = std::move(list);
  v["success"] = true;
  v["total"] = total;
  http::writeJSON(w, 200, v);
}

// 404 for an unknown rule, 500 when the change stands in memory but not on disk.
void writeChangeError(http::ResponseWriter& w, const Error& err) {
  // Returning the void call ends the function right after the 404 reply.
  if (err.is(kRuleNotFound)) return fail(w, 404, "NOT_FOUND", err.message());
  fail(w, 500, "PERSIST_ERROR", err.message());
}

// Webhook URLs often carry a token: anonymous callers see scheme and host.
void hideURLs(std::vector<AlertRule>& rules) {
  for (AlertRule& rule : rules) {
    if (!rule.actions) continue;
    for (Action& action : *rule.actions) {
      if (!action.config) continue;
      if (auto it = action.config->find("url"); it != action.config->end()) {
        // The URL is replaced by its origin, dropping any user information, path and query. Only
        // the copy returned by GetRules changes, so the engine keeps the full URL.
        it->second = platform::httpclient::originOf(it->second);
      }
    }
  }
}

}  // namespace

// std::from_chars does not accept a leading '+', so one is stripped: "+7" gives 7. "-3" parses and
// is returned as -3. Empty text, "abc", "5x" (trailing text) and values too large for 64 bits (ec
// is result_out_of_range) give kDefaultHistoryLimit.
std::int64_t parseLimit(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kDefaultHistoryLimit;
  return n;
}

void Handler::RegisterRoutes(http::Router& api) const {
  // Turns a const member function into a route callback that captures this, which is why the
  // handler must outlive the router.
  const auto bind = [this](void (Handler::*method)(http::ResponseWriter&, http::Request&) const) {
    return [this, method](http::ResponseWriter& w, http::Request& r) { (this->*method)(w, r); };
  };
  // The argument to blockingRoute is the body bound: 0 for routes without a body, and
  // kMaxBodyBytes for those that read one, matching readBody.
  api.get("/alerts/rules", bind(&Handler::handleListRules), http::blockingRoute(0));
  api.post("/alerts/rules", bind(&Handler::handleCreateRule), http::blockingRoute(kMaxBodyBytes));
  api.put("/alerts/rules/{id}", bind(&Handler::handleUpdateRule), http::blockingRoute(kMaxBodyBytes));
  api.del("/alerts/rules/{id}", bind(&Handler::handleDeleteRule), http::blockingRoute(0));
  api.get("/alerts/active", bind(&Handler::handleActiveAlerts), http::blockingRoute(0));
  api.get("/alerts/history", bind(&Handler::handleAlertHistory), http::blockingRoute(0));
  api.post("/alerts/test", bind(&Handler::handleTestAlert), http::blockingRoute(kMaxBodyBytes));
}

void Handler::handleListRules(http::ResponseWriter& w, http::Request& r) const {
  std::vector<AlertRule> rules = engine_.GetRules();
  // The request has no workspace when it came in without authentication, which happens on public
  // GETs. Such callers get shortened URLs.
  if (auth::WorkspaceFromContext(r.ctx) == nullptr) hideURLs(rules);
  writeList(w, "rules", toJsonList(rules));
}

void Handler::handleCreateRule(http::ResponseWriter& w, http::Request& r) const {
  auto rule = readRule(w, r);
  if (!rule) return;
  // Only creation requires a name. An update may carry an empty one.
  if (rule->name.empty()) return fail(w, 400, "VALIDATION_ERROR", "Rule name is required");
  // Creation has no not-found case, so any engine error is answered as a persistence failure. On
  // success the reply echoes the rule as parsed, not as the engine stored it.
  if (Error err = engine_.AddRule(*rule)) return fail(w, 500, "PERSIST_ERROR", err.message());
  json::Value v = json::Value::object();
  v["rule"] = toJson(*rule);
  v["success"] = true;
  http::writeJSON(w, 201, v);
}

void Handler::handleUpdateRule(http::ResponseWriter& w, http::Request& r) const {
  auto rule = readRule(w, r);
  if (!rule) return;
  if (Error err = engine_.UpdateRule(r.pathValue("id"), std::move(*rule))) return writeChangeError(w, err);
  http::writeJSON(w, 200, success());
}

void Handler::handleDeleteRule(http::ResponseWriter& w, http::Request& r) const {
  if (Error err = engine_.DeleteRule(r.pathValue("id"))) return writeChangeError(w, err);
  http::writeJSON(w, 200, success());
}

void Handler::handleActiveAlerts(http::ResponseWriter& w, http::Request&) const {
  writeList(w, "alerts", toJsonList(engine_.GetActiveAlerts()));
}

void Handler::handleAlertHistory(http::ResponseWriter& w, http::Request& r) const {
  writeList(w, "alerts", toJsonList(engine_.GetAlertHistory(parseLimit(r.queryValue("limit")))));
}

void Handler::handleTestAlert(http::ResponseWriter& w, http::Request& r) const {
  auto body = readBody(w, r);
  if (!body) return;
  std::string ruleID;
  json::ObjectReader reader(*body);
  // text fails when rule_id is not a string, as in {"rule_id":7}. ok() fails for a body that is
  // not an object, such as an array. Either way the answer is INVALID_JSON.
  if (!reader.text("rule_id", ruleID) || !reader.ok()) return writeInvalidJSON(w);
  if (ruleID.empty()) return fail(w, 400, "VALIDATION_ERROR", "rule_id is required");

  // The search runs over a copy of the rules, and notification later uses that copy's actions.
  const std::vector<AlertRule> rules = engine_.GetRules();
  const auto rule = std::find_if(rules.begin(), rules.end(), [&](const AlertRule& x) { return x.id == ruleID; });
  if (rule == rules.end()) return fail(w, 404, "NOT_FOUND", "Rule not found");

  // The alert is built here and never handed to the engine, so it shows up neither in the active
  // list nor in the history.
  const ZonedTime firedAt = engine_.now();
  const Alert alert{.id = generateID("alt_", firedAt.time),
                    .ruleID = rule->id,
                    .ruleName = rule->name,
                    .status = "firing",
                    .severity = "info",
                    .message = "This is a test alert for rule: " + rule->name,
                    .labels = {{"test", "true"}},
                    .firedAt = firedAt,
                    .lastNotified = engine_.now()};
  // Passing the request's context makes webhook attempts stop when the request's deadline passes.
  if (Error err = engine_.notifier().Notify(r.ctx, alert, rule->actions)) {
    return fail(w, 500, "NOTIFICATION_ERROR", err.message());
  }
  json::Value v = json::Value::object();
  v["alert"] = toJson(alert);
  v["success"] = true;
  http::writeJSON(w, 200, v);
}

}  // namespace ostrel::alerting
