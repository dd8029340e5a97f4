/*
 * Runs the alert routes end to end on a real router and server behind API-key authentication where
 * GETs are public. The engine writes its rules file into a temporary directory and reads a fixed
 * clock, with a 2 s webhook time-out. A webhook receiver double answers with a chosen status or
 * holds deliveries until it is released. call adds the /api/v1 prefix and the key, while parse and
 * errorCode decode replies. The tests cover rule changes and authentication, bad bodies, history
 * limits, test alerts, hidden URLs, failed writes, routes answering while a delivery is held, and
 * the request deadline.
 */
#include "pkg/alerting/handler.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "internal/auth/auth.hpp"
#include "platform/http/router.hpp"
#include "platform/json/json.hpp"
#include "platform/middleware/deadline.hpp"
#include "tests/doubles/webhook_receiver.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/temp_dir.hpp"
#include "tests/kit/test_server.hpp"

namespace ostrel::alerting {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace json = platform::json;
using namespace std::chrono;
using tests::kit::fetch;
using tests::kit::FetchResult;

// A fixed clock lets created_at be compared exactly.
const platform::TimePoint kNow = sys_days{2026y / December / 14} + 12h;
const std::pair<std::string, std::string> kKey{"X-API-Key", "k1"};

// The alert routes behind API-key authentication (GETs public, as in the
// server) on a real router and server, with /health beside them.
class AlertRoutesTest : public ::testing::Test {
 protected:
  tests::kit::TempDir tmp_{"alert-routes"};
  tests::doubles::WebhookReceiver receiver_{seconds(5)};
  // The rules file sits in a "conf" subdirectory so the failed-write test can put a regular file
  // in its place.
  std::unique_ptr<Engine> engine_ = NewEngine({.configPath = tmp_ / "conf" / "rules.json"},
                                              {.clock = [] { return kNow; }, .webhookTimeout = milliseconds(2000)});
  Handler handler_{*engine_};
  http::Router router_;
  std::unique_ptr<tests::kit::TestServer> server_;

  void SetUp() override {
    router_.use(auth::AuthMiddleware(
        {.keys = {"k1"}, .isPublic = [](const http::Request& r) { return r.method == "GET"; }}));
    router_.get("/health", [](http::ResponseWriter& w, http::Request&) { w.write("ok"); }, http::inlineRoute);
    handler_.RegisterRoutes(router_.mount("/api/v1"));
    server_ = std::make_unique<tests::kit::TestServer>(
        http::ServerOptions{.handler = router_.handler(), .routes = router_.lookup()});
  }

  // With withKey false no key header is sent, so write routes answer 401.
  FetchResult call(std::string method, std::string path, std::string body = {}, bool withKey = true) {
    tests::kit::FetchOptions o{.method = std::move(method), .body = std::move(body)};
    if (withKey) o.headers.push_back(kKey);
    return fetch(server_->url() + "/api/v1" + path, o);
  }
  static json::Value parse(const FetchResult& r) {
    auto v = json::decodeBody(r.body);
    EXPECT_TRUE(v) << r.body;
    // On a decode failure the test is marked failed and a null value is returned, so the test can
    // go on.
    return v ? *v : json::Value();
  }
  static std::string errorCode(const FetchResult& r) { return parse(r)["error"]["code"].get<std::string>(); }
  std::string addWebhookRule(const std::string& url) {
    // The body names the rule "hook", so the returned id is fixed.
    const std::string body = R"({"id":"hook","name":"Hooked","actions":[{"type":"webhook","config":{"url":")" + url + R"("}}]})";
    EXPECT_EQ(call("POST", "/alerts/rules", body).status, 201);
    return "hook";
  }
};

TEST_F(AlertRoutesTest, CreateListUpdateDelete) {
  auto created = call("POST", "/alerts/rules", R"({"name":"only a name"})");
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.headers.get("Content-Type"), "application/json");
  // The reply echoes the rule as sent: empty id, zero times, null actions. The engine's stored
  // copy is checked through the listing below.
  EXPECT_EQ(created.body,
            R"({"rule":{"id":"","name":"only a name","description":"","enabled":false,"type":"",)"
            R"("condition":{"metric":"","operator":"","threshold":0,"duration":"","workload_id":""},"actions":null,)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"},"success":true})"
            "\n");

  auto listed = parse(call("GET", "/alerts/rules"));
  // The engine starts with five rules, so the new one makes six and sits at index 5.
  EXPECT_EQ(listed["total"], 6);
  const json::Value& stored = listed["rules"][5];
  const std::string id = stored["id"].get<std::string>();
  // The stored rule gets a generated id: "rule_" followed by 12 hex digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("rule_[0-9a-f]{12}"))) << id;
  EXPECT_EQ(stored["created_at"], platform::timefmt::formatRFC3339NanoZoned(platform::timefmt::inLocalZone(kNow)));

  // An update answers with the bare success object, not the rule.
  EXPECT_EQ(call("PUT", "/alerts/rules/" + id, R"({"name":"renamed","enabled":true})").body, "{\"success\":true}\n");
  EXPECT_EQ(parse(call("GET", "/alerts/rules"))["rules"][5]["name"], "renamed");
  EXPECT_EQ(call("DELETE", "/alerts/rules/" + id).body, "{\"success\":true}\n");
  EXPECT_EQ(parse(call("GET", "/alerts/rules"))["total"], 5);

  for (const char* method : {"PUT", "DELETE"}) {
    // The body "{}" passes body checks, so PUT reaches the engine and gets its 404.
    auto missing = call(method, "/alerts/rules/nope", "{}");
    EXPECT_EQ(missing.status, 404) << method;
    EXPECT_EQ(missing.body, R"({"error":{"code":"NOT_FOUND","message":"rule \"nope\" not found"},"success":false})" "\n");
  }
  for (const auto& [method, path] : {std::pair{"POST", "/alerts/rules"}, {"PUT", "/alerts/rules/x"}, {"DELETE", "/alerts/rules/x"},
                                     {"POST", "/alerts/test"}}) {
    // Write routes without a key are refused by the middleware before any handler runs.
    EXPECT_EQ(call(method, path, "{}", false).status, 401) << method << " " << path;
  }
}

TEST_F(AlertRoutesTest, BadBodies) {
  // The body passes the 1 MiB bound, so the cut text is unterminated JSON.
  const std::string huge = R"({"name":")" + std::string(1 << 20, 'x') + R"("})";
  const auto withActions = [](std::size_t n) {
    std::string actions;
    // Builds a body with n log actions, so the bound on actions can be checked on both sides.
    for (std::size_t i = 0; i < n; ++i) actions += std::string(i == 0 ? "" : ",") + R"({"type":"log"})";
    return R"({"name":"n","actions":[)" + actions + "]}";
  };
  const struct {
    const char* name;
    std::string method, path, body;
    int status;
    const char* code;
  } cases[] = {
      {"empty", "POST", "/alerts/rules", "", 400, "INVALID_JSON"},
      {"array", "POST", "/alerts/rules", "[]", 400, "INVALID_JSON"},
      {"malformed", "POST", "/alerts/rules", "{\"name\":", 400, "INVALID_JSON"},
      {"wrong type", "POST", "/alerts/rules", R"({"name":"n","enabled":"yes"})", 400, "INVALID_JSON"},
      {"bad time", "POST", "/alerts/rules", R"({"name":"n","created_at":"today"})", 400, "INVALID_JSON"},
      {"over 1 MiB", "POST", "/alerts/rules", huge, 400, "INVALID_JSON"},
      {"no name", "POST", "/alerts/rules", R"({"name":""})", 400, "VALIDATION_ERROR"},
      {"two values, the first counts", "POST", "/alerts/rules", R"({"name":"first"} {"name":""})", 201, nullptr},
      {"unknown metric and action type are taken", "POST", "/alerts/rules",
       R"({"name":"n","condition":{"metric":"disk","operator":"ne"},"actions":[{"type":"pager"}]})", 201, nullptr},
      {"too many actions", "POST", "/alerts/rules", withActions(kMaxRuleActions + 1), 400, "VALIDATION_ERROR"},
      {"as many actions as allowed", "POST", "/alerts/rules", withActions(kMaxRuleActions), 201, nullptr},
      {"update array", "PUT", "/alerts/rules/x", "[{}]", 400, "INVALID_JSON"},
      {"update with too many actions", "PUT", "/alerts/rules/x", withActions(kMaxRuleActions + 1), 400, "VALIDATION_ERROR"},
      {"test empty", "POST", "/alerts/test", "", 400, "INVALID_JSON"},
      {"test wrong type", "POST", "/alerts/test", R"({"rule_id":7})", 400, "INVALID_JSON"},
      {"test array", "POST", "/alerts/test", R"(["rule"])", 400, "INVALID_JSON"},
      {"test no rule id", "POST", "/alerts/test", R"({"rule_id":""})", 400, "VALIDATION_ERROR"},
      {"test unknown rule", "POST", "/alerts/test", R"({"rule_id":"nope"})", 404, "NOT_FOUND"},
  };
  // Each case is sent with the key, so only body checks decide the status.
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.code != nullptr) {
      EXPECT_EQ(errorCode(r), c.code) << c.name;
    }
  }
  // "first" is the first rule the table creates, so it lands at index 5 after the five starting
  // rules. This shows the second JSON value in that body was ignored.
  EXPECT_EQ(parse(call("GET", "/alerts/rules"))["rules"][5]["name"], "first");
}

TEST_F(AlertRoutesTest, HistoryLimits) {
  // With no threshold given, "gt" fires rule c whenever criticalCVEs is above 0.
  ASSERT_FALSE(engine_->AddRule({.id = "c", .name = "c", .enabled = true,
                                 .condition = {.metric = "cve_critical", .op = "gt"}}));
  {
    tests::kit::LogCapture quiet;  // the default CVE rule logs each firing
    // criticalCVEs alternates 1, 0, 1, ..., so alerts fire and resolve in turn, and 1100
    // evaluations fill the history past its cap.
    for (int i = 0; i < 1100; ++i) engine_->Evaluate({.compliance = {.criticalCVEs = (i + 1) % 2}});
  }
  const struct {
    const char* query;
    int want;
  } cases[] = {{"", 50}, {"?limit=", 50}, {"?limit=abc", 50}, {"?limit=0", 50}, {"?limit=-3", 50}, {"?limit=5", 5},
               {"?limit=%2B7", 7}, {"?limit=100000", 1000}, {"?limit=99999999999999999999", 50}, {"?limit=5x", 50}};
  for (const auto& c : cases) {
    auto v = parse(call("GET", std::string("/alerts/history") + c.query, {}, false));
    EXPECT_EQ(v["total"], c.want) << c.query;
    EXPECT_EQ(v["alerts"].size(), static_cast<std::size_t>(c.want)) << c.query;
  }
  auto active = parse(call("GET", "/alerts/active", {}, false));
  // The last evaluation, i = 1099, sends (1099 + 1) % 2 = 0 CVEs, so every alert has resolved.
  EXPECT_EQ(active["total"], 0);
  EXPECT_TRUE(active["alerts"].is_array());
}

TEST_F(AlertRoutesTest, TestAlertRunsTheActionsWithoutStoringTheAlert) {
  // The receiver answers a path of the form /status/<code> with that status, here 204.
  const std::string id = addWebhookRule(receiver_.url("/status/204"));
  auto r = call("POST", "/alerts/test", R"({"rule_id":")" + id + R"("})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto alert = parse(r)["alert"];
  EXPECT_EQ(alert["severity"], "info");
  EXPECT_EQ(alert["message"], "This is a test alert for rule: Hooked");
  EXPECT_EQ(alert["labels"], json::decodeBody(R"({"test":"true"})").value());
  // A test alert never resolves, so it has no resolved_at.
  EXPECT_FALSE(alert.contains("resolved_at"));
  const auto got = receiver_.deliveries("/status/204");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json::decodeBody(got[0].body).value()["source"], "jorv-ostrel");
  // Neither list holds the test alert.
  EXPECT_EQ(parse(call("GET", "/alerts/active"))["total"], 0);
  EXPECT_EQ(parse(call("GET", "/alerts/history"))["total"], 0);
}

TEST_F(AlertRoutesTest, FailingWebhookAnswersNotificationError) {
  ASSERT_FALSE(engine_->AddRule({.id = "bad", .name = "B",
                                 .actions = std::vector<Action>{{.type = "webhook",
                                                                 .config = ActionConfig{{"url", receiver_.url("/status/503?token=s3cret")}}}}}));
  auto r = call("POST", "/alerts/test", R"({"rule_id":"bad"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorCode(r), "NOTIFICATION_ERROR");
  // The failure text for a status reply holds no URL at all.
  EXPECT_EQ(parse(r)["error"]["message"],
            "notification errors: webhook: webhook delivery failed after retry: webhook returned status 503");
  // Two deliveries: the first attempt and its one retry.
  EXPECT_EQ(receiver_.deliveries("/status/503").size(), 2u);
}

TEST_F(AlertRoutesTest, AnonymousListingHidesWebhookPathsAndQueries) {
  // The URL has user information, a port, a path and a query, and each must vanish from the
  // anonymous view.
  const std::string url = "https://user:pw@hooks.example.com:8443/services/T0/B1/s3cret?token=abc";
  addWebhookRule(url);
  const auto anonymous = call("GET", "/alerts/rules", {}, false);
  EXPECT_EQ(anonymous.status, 200);
  for (const char* secret : {"s3cret", "token", "pw", "/services"}) {
    EXPECT_EQ(anonymous.body.find(secret), std::string::npos) << secret;
  }
  // Anonymous callers see scheme, host and port. Callers with the key see the URL unchanged.
  EXPECT_EQ(parse(anonymous)["rules"][5]["actions"][0]["config"]["url"], "https://hooks.example.com:8443");
  EXPECT_EQ(parse(call("GET", "/alerts/rules"))["rules"][5]["actions"][0]["config"]["url"], url);
}

TEST_F(AlertRoutesTest, FailedWriteAnswersPersistErrorAndTheChangeHolds) {
  const std::string id = engine_->GetRules()[0].id;
  fs::remove_all(tmp_ / "conf");
  // A regular file where the directory was makes every write of the rules file fail at directory
  // creation.
  tmp_.write("conf", "a regular file where the directory was");
  for (const auto& [method, path, body] :
       {std::tuple{"PUT", "/alerts/rules/" + id, std::string(R"({"name":"changed"})")},
        {"POST", "/alerts/rules", R"({"name":"added"})"}, {"DELETE", "/alerts/rules/" + id, ""}}) {
    auto r = call(method, path, body);
    EXPECT_EQ(r.status, 500) << method;
    EXPECT_EQ(errorCode(r), "PERSIST_ERROR") << method;
    EXPECT_TRUE(parse(r)["error"]["message"].get<std::string>().starts_with("create config dir: ")) << r.body;
  }
  const auto rules = engine_->GetRules();
  EXPECT_EQ(rules.size(), 5u);  // one added, one deleted
  // The rule added despite the failed write sits at the end, after the update and delete also held
  // in memory.
  EXPECT_EQ(rules.back().name, "added");
}

TEST_F(AlertRoutesTest, RoutesAnswerWhileAnEvaluationDeliversAWebhook) {
  const std::string id = addWebhookRule(receiver_.url("/hold"));
  AlertRule rule = engine_->GetRules().back();
  rule.enabled = true;
  // The webhook rule now fires on critical CVEs, so the evaluation below delivers to /hold, and
  // the receiver holds it.
  rule.condition = {.metric = "cve_critical", .op = "gt"};
  ASSERT_FALSE(engine_->UpdateRule(id, rule));

  auto evaluation = std::async(std::launch::async, [&] { engine_->Evaluate({.compliance = {.criticalCVEs = 1}}); });
  ASSERT_TRUE(receiver_.server().waitForCount(1));  // the delivery is held, the engine's lock is not
  auto active = std::async(std::launch::async, [&] { return call("GET", "/alerts/active", {}, false); });
  // The active list must answer within a second even though the evaluation is still stuck in its
  // delivery.
  ASSERT_EQ(active.wait_for(seconds(1)), std::future_status::ready);
  EXPECT_EQ(parse(active.get())["total"], 2);  // this rule's and the default CVE rule's
  EXPECT_EQ(call("GET", "/alerts/rules", {}, false).status, 200);
  // The evaluation has not returned, so the reply above was given during the delivery.
  EXPECT_EQ(evaluation.wait_for(milliseconds(0)), std::future_status::timeout);

  // Releasing the receiver lets the held delivery finish and the evaluation return.
  receiver_.release();
  evaluation.get();
  EXPECT_EQ(receiver_.deliveries("/hold").size(), 1u);
}

TEST_F(AlertRoutesTest, TestAlertStopsAtTheRequestDeadline) {
  http::Router router;
  // A second router with a 300 ms deadline and no authentication shares the same handler.
  router.use(platform::middleware::deadlineMiddleware({.timeout = milliseconds(300)}));
  handler_.RegisterRoutes(router.mount("/api/v1"));
  tests::kit::TestServer server(http::ServerOptions{.handler = router.handler(), .routes = router.lookup()});
  const std::string hook = R"({"type":"webhook","config":{"url":")" + receiver_.url("/hold") + R"("}})";
  // The rule is created through the fixture's server, which has the key. It has three webhook
  // actions to the holding path.
  ASSERT_EQ(call("POST", "/alerts/rules", R"({"id":"slow","name":"Slow","actions":[)" + hook + "," + hook + "," + hook + "]}").status, 201);

  // Each attempt may take 2 s: six of them would outlast the deadline many times.
  auto r = fetch(server.url() + "/api/v1/alerts/test", {.method = "POST", .body = R"({"rule_id":"slow"})"});
  // The request's context ends during the first attempt, so Notify fails.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorCode(r), "NOTIFICATION_ERROR");
  EXPECT_EQ(receiver_.deliveries("/hold").size(), 1u);  // the first attempt was cut, none followed
}

}  // namespace
}  // namespace ostrel::alerting
