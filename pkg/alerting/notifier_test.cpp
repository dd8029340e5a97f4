/*
 * Checks Notifier::Notify against a local WebhookReceiver double, using a notifier whose clock
 * always returns kNow and whose attempts each time out after 300 ms. Each test passes
 * criticalAlert and a list of actions, then compares the joined error text, the requests the
 * receiver recorded per path, and the lines LogCapture caught. Together they fix how unknown
 * action types join into one error, that a failed webhook is retried once with identical bytes,
 * how redirects change the method, that an ended context stops delivery, and that errors and log
 * lines hide URL credentials and escape control characters.
 */
#include "pkg/alerting/notifier.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"
#include "tests/doubles/webhook_receiver.hpp"
#include "tests/kit/log_capture.hpp"

namespace ostrel::alerting {
namespace {

using namespace std::chrono;
using tests::doubles::WebhookReceiver;
using tests::kit::LogCapture;

// The notifier's clock returns this instant, and the alert uses it for firedAt and lastNotified,
// so every time in the webhook payload is known in advance.
const platform::TimePoint kNow = sys_days{2026y / December / 14} + 13h + 57min + 28s;

// The labels are inserted in key order and the map sorts them anyway, so the log line and the JSON
// both list workload_id first; offset 0 makes the times encode with a Z suffix.
Alert criticalAlert() {
  return {.id = "alt_0123456789ab",
          .ruleID = "rule_1",
          .ruleName = "Memory Critical",
          .status = "firing",
          .severity = "critical",
          .message = "Memory usage 97.0% on web exceeds threshold 95.0%",
          .labels = {{"workload_id", "w1"}, {"workload_name", "web"}},
          .firedAt = {kNow, 0},
          .lastNotified = {kNow, 0}};
}

// The method key is set only when one is given; without it the notifier's default is used, which
// the error texts below show as POST.
Action webhook(const std::string& url, std::string method = {}) {
  ActionConfig config{{"url", url}};
  if (!method.empty()) config["method"] = std::move(method);
  return {.type = "webhook", .config = std::move(config)};
}

// Lets a braced list of actions be passed where Notify takes its action list.
std::vector<Action> list(std::initializer_list<Action> actions) { return actions; }

class NotifierTest : public ::testing::Test {
 protected:
  // The receiver holds its stall paths for 2000 ms, well past the notifier's 300 ms attempt
  // timeout.
  WebhookReceiver receiver_{milliseconds(2000)};
  Notifier notifier_ = NewNotifier({}, [] { return kNow; }, milliseconds(300));
  platform::Context ctx_ = platform::Context::background();
};

// "sms" and "Webhook" are both unknown because type matching is case-sensitive; their errors are
// joined with "; " in action order and prefixed by the action type, while the valid webhook still
// delivers once.
TEST_F(NotifierTest, RunsEveryActionAndJoinsTheFailures) {
  LogCapture log;
  const auto err = notifier_.Notify(ctx_, 
      criticalAlert(), list({{.type = "log"}, {.type = "sms"}, webhook(receiver_.url("/status/204")), {.type = "Webhook"}}));
  EXPECT_EQ(err.message(), "notification errors: sms: unknown action type: sms; Webhook: unknown action type: Webhook");
  EXPECT_EQ(receiver_.deliveries("/status/204").size(), 1u);
  EXPECT_NE(log.text().find("[alerting] alt_0123456789ab | severity=critical status=firing rule=Memory Critical "
                            "message=\"Memory usage 97.0% on web exceeds threshold 95.0%\" "
                            "labels=map[workload_id:w1 workload_name:web]\n"),
            std::string::npos)
      << log.text();

  // Both an absent list and an empty list mean nothing to do, so no error.
  EXPECT_FALSE(notifier_.Notify(ctx_, criticalAlert(), std::nullopt));
  EXPECT_FALSE(notifier_.Notify(ctx_, criticalAlert(), std::vector<Action>{}));
}

TEST_F(NotifierTest, WebhookPayloadAndHeaders) {
  ASSERT_FALSE(notifier_.Notify(ctx_, criticalAlert(), list({webhook(receiver_.url("/status/200"), "PUT")})));
  const auto got = receiver_.deliveries("/status/200");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "PUT");
  EXPECT_EQ(got[0].headers.get("Content-Type"), "application/json");
  EXPECT_EQ(got[0].headers.get("User-Agent"), "jorv-ostrel-alerting/1.0");
  // The alert keeps its JSON form, rule repeats its id and name, and timestamp is kNow formatted
  // in the local zone, so the expected text is built at run time.
  EXPECT_EQ(got[0].body,
            R"({"alert":{"id":"alt_0123456789ab","rule_id":"rule_1","rule_name":"Memory Critical","status":"firing",)"
            R"("severity":"critical","message":"Memory usage 97.0% on web exceeds threshold 95.0%",)"
            R"("labels":{"workload_id":"w1","workload_name":"web"},"fired_at":"2026-12-14T13:57:28Z",)"
            R"("last_notified":"2026-12-14T13:57:28Z"},"rule":{"id":"rule_1","name":"Memory Critical"},)"
            R"("timestamp":")" +
                platform::timefmt::formatRFC3339NanoZoned(platform::timefmt::inLocalZone(kNow)) +
                R"(","source":"jorv-ostrel"})");
}

// A 302 from a /status path fails the same way as a 5xx; each failure is sent twice, the retry
// carrying the same body bytes.
TEST_F(NotifierTest, FailingReceiverIsCalledTwiceWithTheSameBytes) {
  for (const char* path : {"/status/500", "/status/503", "/status/302"}) {
    const auto err = notifier_.Notify(ctx_, criticalAlert(), list({webhook(receiver_.url(path))}));
    // Drops the 8 characters of "/status/", so "/status/503" gives "503".
    const std::string status = std::string(path).substr(8);
    EXPECT_EQ(err.message(),
              "notification errors: webhook: webhook delivery failed after retry: webhook returned status " + status);
    const auto got = receiver_.deliveries(path);
    ASSERT_EQ(got.size(), 2u) << path;
    EXPECT_EQ(got[0].body, got[1].body);
  }
}

// 301, 302 and 303 make the second request a GET with no body; 307 and 308 keep the POST and its
// body.
TEST_F(NotifierTest, RedirectsFollowTheirStatus) {
  const struct {
    int status;
    const char* method;
    bool body;
  } cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  for (const auto& c : cases) {
    // Clears earlier cases' requests so /landed holds only this case's delivery.
    receiver_.server().clearRequests();
    const std::string path = "/redirect/" + std::to_string(c.status);
    ASSERT_FALSE(notifier_.Notify(ctx_, criticalAlert(), list({webhook(receiver_.url(path))}))) << c.status;
    const auto landed = receiver_.deliveries("/landed");
    ASSERT_EQ(landed.size(), 1u) << c.status;
    EXPECT_EQ(landed[0].method, c.method) << c.status;
    EXPECT_EQ(landed[0].body.empty(), !c.body) << c.status;
  }
}

// The 100 ms deadline ends before the 300 ms attempt timeout. The stall path is reached once, yet
// two failures are reported: the second webhook fails on the ended context without reaching the
// receiver.
TEST_F(NotifierTest, AContextThatEndsStopsTheDelivery) {
  // The first webhook stalls past the context's end; the second is never tried.
  const auto ending = platform::Context::background().withTimeout(milliseconds(100));
  const auto err = notifier_.Notify(ending, criticalAlert(),
                                    list({webhook(receiver_.url("/stall")), webhook(receiver_.url("/status/204"))}));
  EXPECT_EQ(receiver_.deliveries("/stall").size(), 1u);
  EXPECT_TRUE(receiver_.deliveries("/status/204").empty());
  EXPECT_EQ(err.message().find("notification errors: webhook: webhook delivery failed after retry: "), 0u) << err.message();
  EXPECT_NE(err.message().find("; webhook: webhook delivery failed after retry: "), std::string::npos) << err.message();
}

// The first attempt on /stall-once times out and the retry is answered, so it counts as delivered
// after two requests.
TEST_F(NotifierTest, TimeOutsAndTransportFailuresNameOnlyTheHost) {
  // A stalled first attempt and an answering second one is a delivery.
  EXPECT_FALSE(notifier_.Notify(ctx_, criticalAlert(), list({webhook(receiver_.url("/stall-once"))})));
  EXPECT_EQ(receiver_.deliveries("/stall-once").size(), 2u);

  const std::string origin = receiver_.server().url();
  // Credentials, path and query in the URL must not appear in the error, which names only the
  // method and the origin.
  const std::string secretURL = "http://user:pw@127.0.0.1:" + std::to_string(receiver_.server().port()) + "/stall?token=s3cret";
  const auto start = steady_clock::now();
  const auto stalled = notifier_.Notify(ctx_, criticalAlert(), list({webhook(secretURL)}));
  // Staying under 1900 ms shows each attempt was cut at 300 ms rather than waiting out the 2000 ms
  // stall.
  EXPECT_LT(steady_clock::now() - start, milliseconds(1900));  // two attempts of 300 ms, not the receiver's stall
  EXPECT_EQ(stalled.message(), "notification errors: webhook: webhook delivery failed after retry: POST " + origin +
                                   ": Client.Timeout exceeded");

  // Port 1 refuses the connection, and ftp is not an HTTP scheme; both failures must leave out
  // credentials, path and query.
  for (const std::string url : {"ftp://user:pw@127.0.0.1:1/path?token=s3cret", "http://user:pw@127.0.0.1:1/path?token=s3cret"}) {
    const auto err = notifier_.Notify(ctx_, criticalAlert(), list({webhook(url)}));
    ASSERT_TRUE(err) << url;
    EXPECT_TRUE(err.message().starts_with("notification errors: webhook: webhook delivery failed after retry: POST ")) << err.message();
    for (const char* secret : {"s3cret", "pw", "/path"}) EXPECT_EQ(err.message().find(secret), std::string::npos) << err.message();
  }
  // A webhook with no config at all reports the missing url instead of attempting a request.
  const auto noURL = notifier_.Notify(ctx_, criticalAlert(), list({{.type = "webhook"}}));
  EXPECT_EQ(noURL.message(), "notification errors: webhook: webhook config missing 'url'");
  // A method containing a space is rejected while the request is built, before anything is sent.
  const auto badMethod = notifier_.Notify(ctx_, criticalAlert(), list({webhook(receiver_.url("/status/204"), "GET X")}));
  EXPECT_EQ(badMethod.message(), "notification errors: webhook: create request: invalid method \"GET X\"");
}

// Email only logs what it would send. Without 'to' it fails and logs nothing; otherwise the
// subject is the prefix, the severity in capitals and the rule name, with subject_prefix replacing
// the default prefix.
TEST_F(NotifierTest, EmailIsLoggedWithItsSubject) {
  {
    LogCapture log;
    const auto err = notifier_.Notify(ctx_, criticalAlert(), list({{.type = "email", .config = ActionConfig{}}}));
    EXPECT_EQ(err.message(), "notification errors: email: email config missing 'to'");
    EXPECT_EQ(log.text(), "");
  }
  LogCapture log;
  ASSERT_FALSE(notifier_.Notify(ctx_, criticalAlert(), list({{.type = "email", .config = ActionConfig{{"to", "ops@example.com"}}},
                                                       {.type = "email",
                                                        .config = ActionConfig{{"to", "a@b\n[forged]"},
                                                                               {"subject_prefix", "[P]"}}}})));
  EXPECT_NE(log.text().find("[alerting] email not configured \u2014 would send to ops@example.com: "
                            "[Jorv Alert] CRITICAL \u2014 Memory Critical\n"),
            std::string::npos)
      << log.text();
  // The newline in the recipient is written as the two characters \n, so it cannot start a forged
  // log line.
  EXPECT_NE(log.text().find("would send to a@b\\n[forged]: [P] CRITICAL"), std::string::npos) << log.text();
}

// A newline, carriage return or escape byte in the rule name, labels or message is written as an
// escape sequence, so the whole entry stays on one line.
TEST_F(NotifierTest, LogLinesEscapeControlCharacters) {
  LogCapture log;
  Alert a = criticalAlert();
  a.ruleName = "r\n2026/12/14 00:00:00 [server] forged";
  a.labels = {{"workload_name", "w\r\x1b[31m"}};
  a.message = "m\n";
  ASSERT_FALSE(notifier_.Notify(ctx_, a, list({{.type = "log"}})));
  const std::string text = log.text();
  // Exactly one newline: the one that ends the entry.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("rule=r\\n2026/12/14 00:00:00 [server] forged message=\"m\\n\" labels=map[workload_name:w\\r\\x1b[31m]"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace ostrel::alerting
