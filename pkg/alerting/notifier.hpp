// The notifier: carries out a rule's actions for one alert, in list order,
// before Notify returns.
//
//   "log"      one line: "[alerting] <id> | severity=.. status=.. rule=..
//              message="..." labels=map[k:v ...]"
//   "webhook"  config "url" (required), "method" (default "POST"): the JSON
//              payload {"alert","rule":{"id","name"},"timestamp","source":
//              "jorv-ostrel"} with "Content-Type: application/json" and
//              "User-Agent: jorv-ostrel-alerting/1.0"; two attempts back to
//              back with the same bytes, each within the webhook time-out
//              (redirects included); a 2xx reply ends it
//   "email"    config "to" (required), "subject_prefix" (default
//              "[Jorv Alert]"): mail is not configured, so one log line
//              names the recipient and the subject
//
// Every failed action is noted ("<type>: <error>") and the later ones still
// run; the result is "notification errors: <notes joined by "; ">". Failure
// texts name a webhook by its scheme and host only, never the user
// information, path or query of its URL, which often hold a token. Names,
// recipients and labels are written to log lines with control characters
// escaped. A Notifier holds no mutable state: it may be used from many
// threads at once.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "pkg/alerting/records.hpp"
#include "platform/clock/clock.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/httpclient/httpclient.hpp"

namespace ostrel::alerting {

// Mail server settings. Nothing in the system sets them: mail is never sent.
struct EmailConfig {
  std::string smtpHost{};
  int smtpPort = 0;
  std::string from{};
  std::string username{};
  std::string password{};
  bool enabled = false;
};

inline constexpr std::chrono::milliseconds kWebhookTimeout{10000};

class Notifier {
 public:
  // `clock` stamps webhook payloads; `webhookTimeout` bounds each attempt.
  Notifier(EmailConfig email, platform::Clock clock, std::chrono::milliseconds webhookTimeout = kWebhookTimeout);

  // Webhook attempts end when `ctx` is done; those not yet started fail at once.
  platform::Error Notify(const platform::Context& ctx, const Alert& alert,
                         const std::optional<std::vector<Action>>& actions) const;

 private:
  void sendLog(const Alert& alert) const;
  platform::Error sendWebhook(const platform::Context& ctx, const Alert& alert, const ActionConfig& config) const;
  platform::Error sendEmail(const Alert& alert, const ActionConfig& config) const;

  EmailConfig email_;
  platform::Clock clock_;
  platform::httpclient::Client webhookClient_;
};

// The builder of the engine: empty mail settings.
Notifier NewNotifier(EmailConfig email, platform::Clock clock,
                     std::chrono::milliseconds webhookTimeout = kWebhookTimeout);

}  // namespace ostrel::alerting
