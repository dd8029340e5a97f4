// Alert rules and test alerts seen from outside: the rules file of a first
// start, changes that survive a restart, times in the server's zone, keys,
// and webhook deliveries to the receiver double.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/json/json.hpp"
#include "tests/doubles/webhook_receiver.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::fetch;
using platform::json::Value;

// Each test runs the built binary on a fresh port with key k1 and a rules file inside its own
// temporary directory, so rules carry over from start to restart within a test but never between
// tests.
class AlertRoutes : public ::testing::Test {
 protected:
  // A failing ASSERT here returns from start only, not from the calling test.
  void start(std::string tz = "UTC") {
    port_ = kit::freePort();
    proc_ = std::make_unique<kit::BinaryProcess>(kit::ProcessOptions{
        .args = {"-addr", "127.0.0.1:" + std::to_string(port_)},
        .env = {{"JORV_API_KEYS", "k1"}, {"JORV_ALERTS_CONFIG", rulesPath_.string()}, {"TZ", std::move(tz)}}});
    const auto started = proc_->start();
    ASSERT_FALSE(started) << started.message();
    ASSERT_FALSE(proc_->waitForPort(port_)) << proc_->stderrText();
  }
  // Expects exit status 0 within 20 s after SIGTERM, then starts again on a new port with the same
  // rules file.
  void restart(std::string tz) {
    proc_->signal(SIGTERM);
    EXPECT_EQ(proc_->waitExit(20s), 0);
    start(std::move(tz));
  }
  // withKey false sends no X-API-Key; tests use it both for public reads and to check refusals.
  kit::FetchResult call(std::string method, std::string_view path, std::string body = {}, bool withKey = true) {
    kit::FetchOptions o{.method = std::move(method), .body = std::move(body), .timeout = 60s};
    if (withKey) o.headers = {{"X-API-Key", "k1"}};
    return fetch("http://127.0.0.1:" + std::to_string(port_) + "/api/v1" + std::string(path), o);
  }
  // Records a failure on a non-JSON body but still returns an empty Value, so the test can go on.
  Value json(const kit::FetchResult& r) {
    auto v = platform::json::decodeBody(r.body);
    EXPECT_TRUE(v) << r.status << " " << r.body;
    return v ? *v : Value();
  }
  // A rule whose one action is a webhook; returns its id.
  std::string addWebhookRule(const std::string& id, const std::string& url, const std::string& method = "") {
    // The URL is spliced into the JSON unescaped, so it must contain no quote or backslash; the
    // method field is sent only when given.
    std::string config = R"("url":")" + url + "\"";
    if (!method.empty()) config += R"(,"method":")" + method + "\"";
    auto r = call("POST", "/alerts/rules",
                  R"({"id":")" + id + R"(","name":"Hook )" + id + R"(","actions":[{"type":"webhook","config":{)" + config + "}}]}");
    EXPECT_EQ(r.status, 201) << r.body;
    return id;
  }
  kit::FetchResult testAlert(const std::string& id) { return call("POST", "/alerts/test", R"({"rule_id":")" + id + "\"}"); }

  kit::TempDir tmp_{"alerts-e2e"};
  fs::path rulesPath_ = tmp_ / "state" / "alert-rules.json";
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(AlertRoutes, FirstStartWritesDefaultsAndChangesSurviveARestart) {
  start("UTC");
  const std::string text = tmp_.read(rulesPath_);
  // The defaults are written as a two-space indented array whose first id begins with rule_.
  ASSERT_TRUE(text.starts_with("[\n  {\n    \"id\": \"rule_")) << text;
  EXPECT_EQ(text.back(), ']');
  struct stat st {};
  ASSERT_EQ(::stat(rulesPath_.c_str(), &st), 0);
  // Masks the mode to its permission bits, which must be 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const Value listed = json(call("GET", "/alerts/rules", {}, false));
  // Five default rules, listed without a key.
  ASSERT_EQ(listed["total"], 5);
  EXPECT_EQ(listed["rules"][0]["name"], "High CPU Usage");
  const std::string utcTime = listed["rules"][0]["created_at"];
  // Written under TZ=UTC, so the time ends in Z; it is kept to compare after the restart.
  EXPECT_TRUE(utcTime.ends_with("Z")) << utcTime;

  // Each change route must answer 401 without a key, even with a plausible body.
  for (const auto& [method, path] : {std::pair{"POST", "/alerts/rules"}, {"PUT", "/alerts/rules/x"},
                                     {"DELETE", "/alerts/rules/x"}, {"POST", "/alerts/test"}}) {
    EXPECT_EQ(call(method, path, R"({"name":"n"})", false).status, 401) << method << " " << path;
  }
  const std::string firstID = listed["rules"][0]["id"];
  const std::string secondID = listed["rules"][1]["id"];
  // Adding one rule and deleting one default leaves 5 rules before the restart.
  ASSERT_EQ(call("POST", "/alerts/rules", R"({"name":"Added","enabled":true,"condition":{"metric":"cve_high","operator":"gt"}})").status, 201);
  ASSERT_EQ(call("PUT", "/alerts/rules/" + secondID, R"({"name":"Replaced"})").status, 200);
  ASSERT_EQ(call("DELETE", "/alerts/rules/" + firstID).status, 200);

  // After a restart in another zone: the stored times keep "Z", new ones get "+05:30".
  restart("Asia/Kolkata");
  ASSERT_EQ(call("POST", "/alerts/rules", R"({"name":"In Kolkata"})").status, 201);
  const Value after = json(call("GET", "/alerts/rules", {}, false));
  // 5 defaults + Added - first default + In Kolkata = 6.
  ASSERT_EQ(after["total"], 6);
  // Deleting the first rule moves the replaced second rule to index 0, and PUT left its created_at
  // unchanged.
  EXPECT_EQ(after["rules"][0]["name"], "Replaced");
  EXPECT_EQ(after["rules"][0]["created_at"], utcTime);
  EXPECT_TRUE(after["rules"][0]["updated_at"].get<std::string>().ends_with("Z"));
  // New rules are appended after the four remaining defaults: Added at 4, In Kolkata at 5.
  EXPECT_EQ(after["rules"][4]["name"], "Added");
  EXPECT_EQ(after["rules"][5]["name"], "In Kolkata");
  EXPECT_TRUE(after["rules"][5]["created_at"].get<std::string>().ends_with("+05:30")) << after["rules"][5];
  // The file must equal the listed rules in the server's indented file form, so no change lives
  // only in memory.
  EXPECT_EQ(tmp_.read(rulesPath_), platform::json::encodeIndentedFile(after["rules"]));
}

TEST_F(AlertRoutes, TestAlertsReachTheWebhook) {
  doubles::WebhookReceiver receiver;
  start("Asia/Kolkata");

  // The receiver answers 204 on this path, which counts as a delivered alert.
  addWebhookRule("ok", receiver.url("/status/204"));
  auto ok = testAlert("ok");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_TRUE(json(ok)["alert"]["fired_at"].get<std::string>().ends_with("+05:30"));
  auto got = receiver.deliveries("/status/204");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].headers.get("Content-Type"), "application/json");
  EXPECT_EQ(got[0].headers.get("User-Agent"), "jorv-ostrel-alerting/1.0");
  // value() throws if the body is not JSON, which fails the test.
  const Value payload = platform::json::decodeBody(got[0].body).value();
  EXPECT_EQ(payload["source"], "jorv-ostrel");
  EXPECT_EQ(payload["rule"], platform::json::decodeBody(R"({"id":"ok","name":"Hook ok"})").value());
  EXPECT_EQ(payload["alert"]["id"], json(ok)["alert"]["id"]);
  EXPECT_TRUE(payload["timestamp"].get<std::string>().ends_with("+05:30"));

  // The default method seen above is POST; this rule asks for PUT.
  addWebhookRule("put", receiver.url("/status/200"), "PUT");
  ASSERT_EQ(testAlert("put").status, 200);
  ASSERT_EQ(receiver.deliveries("/status/200").size(), 1u);
  EXPECT_EQ(receiver.deliveries("/status/200")[0].method, "PUT");

  addWebhookRule("fails", receiver.url("/status/500?token=s3cret"));
  auto failed = testAlert("fails");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(json(failed)["error"]["code"], "NOTIFICATION_ERROR");
  EXPECT_EQ(json(failed)["error"]["message"],
            "notification errors: webhook: webhook delivery failed after retry: webhook returned status 500");
  // Two deliveries: the first attempt and the one retry named in the message.
  EXPECT_EQ(receiver.deliveries("/status/500").size(), 2u);

  // Loopback port 1 is used as a refused destination; the user info, path and token in the URL
  // must not appear in the error.
  addWebhookRule("refused", "http://user:pw@127.0.0.1:1/hooks/secret-path?token=s3cret");
  auto refused = testAlert("refused");
  EXPECT_EQ(refused.status, 500);
  const std::string message = json(refused)["error"]["message"];
  EXPECT_TRUE(message.starts_with("notification errors: webhook: webhook delivery failed after retry: POST http://127.0.0.1:1: "))
      << message;
  for (const char* secret : {"s3cret", "secret-path", "pw"}) EXPECT_EQ(message.find(secret), std::string::npos) << message;

  // 301, 302 and 303 are followed with a bodyless GET; 307 and 308 repeat the POST with its body.
  const struct {
    int status;
    const char* method;
  } redirects[] = {{301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
  for (const auto& c : redirects) {
    // Cleared each round so that /landed holds only this redirect's delivery.
    receiver.server().clearRequests();
    const std::string id = "redirect-" + std::to_string(c.status);
    addWebhookRule(id, receiver.url("/redirect/" + std::to_string(c.status)));
    ASSERT_EQ(testAlert(id).status, 200) << c.status;
    const auto landed = receiver.deliveries("/landed");
    ASSERT_EQ(landed.size(), 1u) << c.status;
    EXPECT_EQ(landed[0].method, c.method) << c.status;
    EXPECT_EQ(landed[0].body.empty(), std::string(c.method) == "GET") << c.status;
  }
}

}  // namespace
}  // namespace ostrel::tests
