/*
 * Carries out an alert's actions. Notify dispatches each action by type to the log, webhook or
 * email sender, collects each failure into one joined error, and runs the remaining actions. The
 * webhook sender builds its JSON payload once and sends it at most twice with a client set up at
 * construction (time-out, bounded and truncated reply body, redirects followed), stopping at a 2xx
 * reply. Its errors name the URL only by origin. The email sender only writes a log line, and log
 * lines escape control characters.
 */
#include "pkg/alerting/notifier.hpp"

#include <cctype>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::alerting {

using platform::Error;
namespace log = platform::log;

namespace {

// The largest webhook reply body read; the body is never looked at.
constexpr std::size_t kMaxReplyBody = 64 << 10;

// A missing key gives an empty view, so callers treat absent and empty values alike.
std::string_view configValue(const ActionConfig& config, std::string_view key) {
  const auto it = config.find(key);
  return it == config.end() ? std::string_view() : std::string_view(it->second);
}

// "map[k:v k2:v2]", keys ascending, control characters escaped.
std::string labelsText(const Labels& labels) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : labels) {
    if (!first) out += ' ';
    first = false;
    out += log::escapeControls(k) + ":" + log::escapeControls(v);
  }
  return out + "]";
}

// An HTTP method token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // The char is cast to unsigned char before std::isalnum, since a negative value other than EOF
    // is undefined for it.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

Notifier::Notifier(EmailConfig email, platform::Clock clock, std::chrono::milliseconds webhookTimeout)
    : email_(std::move(email)),
      clock_(std::move(clock)),
      webhookClient_({.timeout = webhookTimeout, .maxBody = kMaxReplyBody, .truncateBody = true, .followRedirects = true}) {}

Notifier NewNotifier(EmailConfig email, platform::Clock clock, std::chrono::milliseconds webhookTimeout) {
  return Notifier(std::move(email), std::move(clock), webhookTimeout);
}

Error Notifier::Notify(const platform::Context& ctx, const Alert& alert,
                       const std::optional<std::vector<Action>>& actions) const {
  // A rule without actions succeeds at once.
  if (!actions) return {};
  std::string notes;
  for (const Action& action : *actions) {
    // An action with no config uses this empty one, so the webhook and email senders report their
    // missing "url" or "to" instead of failing on a null value.
    static const ActionConfig kNone;
    const ActionConfig& config = action.config ? *action.config : kNone;
    Error err;
    if (action.type == "log") {
      sendLog(alert);
    } else if (action.type == "webhook") {
      err = sendWebhook(ctx, alert, config);
    } else if (action.type == "email") {
      err = sendEmail(alert, config);
    } else {
      // An unknown type is noted as a failure, and later actions still run.
      err = Error("unknown action type: " + action.type);
    }
    if (!err) continue;
    if (!notes.empty()) notes += "; ";
    // For example, a failed webhook followed by type "pager" gives "notification errors: webhook:
    // ...; pager: unknown action type: pager".
    notes += action.type + ": " + err.message();
  }
  if (notes.empty()) return {};
  return Error("notification errors: " + notes);
}

void Notifier::sendLog(const Alert& alert) const {
  log::printf("[alerting] {} | severity={} status={} rule={} message={} labels={}", log::escapeControls(alert.id),
              log::escapeControls(alert.severity), log::escapeControls(alert.status),
              log::escapeControls(alert.ruleName), platform::strfmt::quote(alert.message), labelsText(alert.labels));
}

Error Notifier::sendWebhook(const platform::Context& ctx, const Alert& alert, const ActionConfig& config) const {
  const std::string url(configValue(config, "url"));
  if (url.empty()) return Error("webhook config missing 'url'");
  std::string method(configValue(config, "method"));
  if (method.empty()) method = "POST";
  // The method must be a token: "GET X" fails on the space, before any request is built.
  if (!isToken(method)) return Error("create request: invalid method " + platform::strfmt::quote(method));
  const std::string origin = platform::httpclient::originOf(url);
  // An empty origin means the URL does not parse. The origin also stands in for the URL in failure
  // texts.
  if (origin.empty()) return Error("create request: the URL does not parse");

  platform::json::Value rule = platform::json::Value::object();
  rule["id"] = alert.ruleID;
  rule["name"] = alert.ruleName;
  platform::json::Value payload = platform::json::Value::object();
  payload["alert"] = toJson(alert);
  payload["rule"] = std::move(rule);
  payload["timestamp"] = platform::timefmt::formatRFC3339NanoZoned(platform::timefmt::inLocalZone(clock_()));
  payload["source"] = "jorv-ostrel";

  platform::httpclient::Request request{.method = method, .url = url};
  request.headers.add("Content-Type", "application/json");
  request.headers.add("User-Agent", "jorv-ostrel-alerting/1.0");
  // The body is written once, so both attempts send the same bytes.
  platform::json::appendTo(request.body, payload);

  Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reply = webhookClient_.send(ctx, request);
    if (!reply) {
      // The message uses the error's cause when there is one, prefixed by method and origin, so
      // the path and query never appear.
      const Error& cause = reply.error().cause() != nullptr ? *reply.error().cause() : reply.error();
      last = Error(method + " " + origin + ": " + cause.message());
    } else if (reply->status >= 200 && reply->status <= 299) {
      return {};
    } else {
      // A non-2xx reply is retried once. A 503 gives "webhook returned status 503".
      last = Error(fmt::format("webhook returned status {}", reply->status));
    }
  }
  // After two failures the last error is wrapped, as in "webhook delivery failed after retry:
  // webhook returned status 503".
  return Error::wrap("webhook delivery failed after retry", last);
}

Error Notifier::sendEmail(const Alert& alert, const ActionConfig& config) const {
  const std::string_view to = configValue(config, "to");
  if (to.empty()) return Error("email config missing 'to'");
  std::string_view prefix = configValue(config, "subject_prefix");
  if (prefix.empty()) prefix = "[Jorv Alert]";
  std::string severity = alert.severity;
  // The severity is upper-cased: "info" becomes "INFO", giving a subject of the form "<prefix>
  // INFO — <rule name>".
  for (char& c : severity) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string subject = fmt::format("{} {} \u2014 {}", prefix, severity, alert.ruleName);
  // No mail is sent, and the action counts as a success.
  log::printf("[alerting] email not configured \u2014 would send to {}: {}", log::escapeControls(to),
              log::escapeControls(subject));
  return {};
}

}  // namespace ostrel::alerting
