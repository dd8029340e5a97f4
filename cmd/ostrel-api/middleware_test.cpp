/*
 * Tests each middleware stage on its own by wrapping a terminal handler and then inspecting the
 * recorder's status and sent headers. request fixes a common target and adds headers; run reports
 * whether the stage passed the request on. Table-driven cases cover CORS preflights, pass-through
 * requests, origin loading from settings, HSTS, the request log's cut target, deadlines, exception
 * recovery and security headers.
 */
#include "cmd/ostrel-api/middleware.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/http/recorder.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;

// reachedNext tells whether the stage called the inner handler; a CORS preflight must leave it
// false.
struct Reply {
  int status;
  bool reachedNext;
  http::Headers headers;
};

Reply run(const http::Middleware& mw, http::Request r) {
  bool reached = false;
  http::ResponseRecorder w;
  // The terminal handler writes nothing, so the recorded status and headers come only from the
  // stage under test.
  mw([&](http::ResponseWriter&, http::Request&) { reached = true; })(w, r);
  return {w.code(), reached, w.sentHeaders()};
}

// Headers are added, not set, so a case may repeat the same name.
http::Request request(std::string method, std::vector<std::pair<std::string, std::string>> headers) {
  auto r = http::newRequest(std::move(method), "/api/v1/workloads");
  for (auto& [k, v] : headers) r.headers.add(k, v);
  return r;
}

TEST(CORS, Preflights) {
  auto mw = corsMiddleware({"http://localhost:5173", "https://*.example.com"});
  // The expected allow-origin is the origin exactly as sent, case included. allowHeaders is empty
  // when no headers were requested or nothing was admitted.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* allowOrigin;  // "" when nothing is admitted
    const char* allowHeaders;
  } cases[] = {
      {"admitted origin and header", {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "GET"}, {"Access-Control-Request-Headers", "authorization, content-type"}}, "http://localhost:5173", "Authorization, Content-Type"},
      {"origin compared ignoring case", {{"Origin", "HTTP://LOCALHOST:5173"}, {"Access-Control-Request-Method", "POST"}}, "HTTP://LOCALHOST:5173", ""},
      {"wildcard origin", {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Method", "DELETE"}}, "https://app.example.com", ""},
      {"wildcard needs its suffix", {{"Origin", "https://app.example.org"}, {"Access-Control-Request-Method", "GET"}}, "", ""},
      {"header not admitted", {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "GET"}, {"Access-Control-Request-Headers", "X-API-Key"}}, "", ""},
      {"method not admitted", {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "TRACE"}}, "", ""},
      {"unknown origin", {{"Origin", "http://evil.test"}, {"Access-Control-Request-Method", "GET"}}, "", ""},
  };
  for (const auto& c : cases) {
    auto got = run(mw, request("OPTIONS", c.headers));
    EXPECT_EQ(got.status, 200) << c.name;
    EXPECT_FALSE(got.reachedNext) << c.name;
    EXPECT_EQ(got.headers.get("Access-Control-Allow-Origin"), c.allowOrigin) << c.name;
    EXPECT_EQ(got.headers.get("Access-Control-Allow-Headers"), c.allowHeaders) << c.name;
    // Three Vary values are expected in every case, whether admitted or refused.
    EXPECT_EQ(got.headers.values("Vary").size(), 3u) << c.name;
    // Max-Age must be present exactly when the origin was admitted.
    EXPECT_EQ(got.headers.has("Access-Control-Max-Age"), *c.allowOrigin != '\0') << c.name;
  }
}

TEST(CORS, OtherRequestsAlwaysGoOn) {
  // With a "*" entry, a non-preflight reply sends the literal star.
  auto mw = corsMiddleware({"*"});
  auto admitted = run(mw, request("GET", {{"Origin", "http://any.test"}}));
  EXPECT_TRUE(admitted.reachedNext);
  EXPECT_EQ(admitted.headers.get("Access-Control-Allow-Origin"), "*");
  // A plain request adds only the one Vary value.
  EXPECT_EQ(admitted.headers.get("Vary"), "Origin");

  auto plainOptions = run(mw, request("OPTIONS", {{"Origin", "http://any.test"}}));
  EXPECT_TRUE(plainOptions.reachedNext) << "OPTIONS without a requested method is no preflight";

  // An empty origin list admits nothing but still passes the request on.
  auto none = run(corsMiddleware({}), request("GET", {{"Origin", "http://localhost:3000"}}));
  EXPECT_TRUE(none.reachedNext);
  EXPECT_FALSE(none.headers.has("Access-Control-Allow-Origin"));
}

TEST(CORS, OriginsFromSettings) {
  using platform::settings::Values;
  // The configured list is expected back trimmed, with its empty piece dropped, and it overrides
  // the production fallback.
  const Values configured{{"JORV_CORS_ORIGINS", " https://a.test ,, https://b.test"}, {"JORV_ENV", "production"}};
  EXPECT_EQ(loadCORSOrigins(ChainSettings::read(configured)),
            (std::vector<std::string>{"https://a.test", "https://b.test"}));
  // "Production" with a capital letter still counts as production, giving no origins.
  EXPECT_TRUE(loadCORSOrigins(ChainSettings::read(Values{{"JORV_ENV", "Production"}})).empty());
  EXPECT_EQ(loadCORSOrigins(ChainSettings::read(Values{{"JORV_FRONTEND_URL", "https://app.test"}})),
            (std::vector<std::string>{"http://localhost:3000", "http://localhost:8080", "http://localhost:5173",
                                      "https://app.test"}));
}

TEST(HSTS, TLSSettingOrForwardedProto) {
  const char* hsts = "Strict-Transport-Security";
  using platform::settings::Values;
  // JORV_TLS=1 is expected to leave tls false, so for this stage only the forwarded-proto header
  // turns HSTS on. TRUE turns it on for every reply.
  auto off = hstsMiddleware(ChainSettings::read(Values{{"JORV_TLS", "1"}}).tls);
  EXPECT_FALSE(run(off, request("GET", {})).headers.has(hsts));
  EXPECT_TRUE(run(off, request("GET", {{"X-Forwarded-Proto", "HTTPS"}})).headers.has(hsts));
  auto on = hstsMiddleware(ChainSettings::read(Values{{"JORV_TLS", "TRUE"}}).tls);
  EXPECT_EQ(run(on, request("GET", {})).headers.get(hsts), "max-age=63072000; includeSubDomains; preload");
}

TEST(RequestLog, OneLineWithTheTargetCutAfterOneKiB) {
  const std::string head = "/p?q=";
  // head is 5 bytes long, so exact is exactly 1024 bytes and is logged whole. Adding "bcd" makes
  // 1027 bytes, which are logged as the first 1024 plus the marker.
  const std::string exact = head + std::string(kLoggedTargetBytes - head.size(), 'a');
  struct Case {
    std::string target, shown;
  } cases[] = {
      {"/api/v1/workloads?x=1", "/api/v1/workloads?x=1"},
      {exact, exact},
      {exact + "bcd", exact + std::string(kCutMarker)},
  };
  std::ostringstream text;
  auto saved = platform::log::requestOutput();
  platform::log::setRequestOutput(platform::log::streamOutput(text));
  for (const Case& c : cases) {
    http::ResponseRecorder w;
    auto r = http::newRequest("GET", c.target, {}, "10.0.0.1:5");
    requestLogMiddleware()([](http::ResponseWriter& out, http::Request& req) {
      req.remoteAddr = "203.0.113.9";  // a later rewrite does not show
      out.writeHeader(404);
      out.write("not found\n");
    })(w, r);
  }
  platform::log::setRequestOutput(saved);

  std::istringstream lines(text.str());
  std::string line;
  for (const Case& c : cases) {
    ASSERT_TRUE(std::getline(lines, line));
    // 10B is the length of "not found\n". The duration after "in " varies between runs and is not
    // compared.
    const std::string expected = "\"GET http://example.com" + c.shown + " HTTP/1.1\" from 10.0.0.1:5 - 404 10B in ";
    // Each line has 20 characters ahead of the quoted request; the comparison skips them.
    ASSERT_GT(line.size(), 20 + expected.size());
    EXPECT_EQ(line.substr(20, expected.size()), expected);
  }
  // Exactly one line is expected per request.
  EXPECT_FALSE(std::getline(lines, line));
}

TEST(Deadline, WritesGatewayTimeoutOnlyWhenNothingWasWritten) {
  auto mw = deadlineMiddleware(5ms);
  http::ResponseRecorder silent;
  auto r = http::newRequest("GET", "/slow");
  // The inner handler writes nothing and outlasts the 5 ms deadline, so the stage writes 504.
  mw([](http::ResponseWriter&, http::Request& req) { req.ctx.waitFor(1s); })(silent, r);
  EXPECT_EQ(silent.code(), 504);

  http::ResponseRecorder wrote;
  auto r2 = http::newRequest("GET", "/slow");
  mw([](http::ResponseWriter& w, http::Request& req) {
    w.writeHeader(201);
    req.ctx.waitFor(1s);
  })(wrote, r2);
  // Because 201 was written first, the late 504 does not replace it.
  EXPECT_EQ(wrote.code(), 201);

  http::ResponseRecorder fast;
  auto r3 = http::newRequest("GET", "/fast");
  mw([](http::ResponseWriter&, http::Request&) {})(fast, r3);
  // A handler that finishes in time and writes nothing leaves the recorder at 200.
  EXPECT_EQ(fast.code(), 200);
}

TEST(Recovery, ExceptionBecomesEmpty500) {
  auto h = recoveryMiddleware()([](http::ResponseWriter&, http::Request&) { throw std::runtime_error("boom"); });
  http::ResponseRecorder w;
  auto r = http::newRequest("GET", "/x");
  h(w, r);
  EXPECT_EQ(w.code(), 500);
  // The 500 reply carries no body.
  EXPECT_EQ(w.body(), "");

  auto abort = recoveryMiddleware()([](http::ResponseWriter&, http::Request&) { throw http::AbortHandler{}; });
  http::ResponseRecorder aborted;
  auto r3 = http::newRequest("GET", "/x");
  EXPECT_THROW(abort(aborted, r3), http::AbortHandler);
  // The abort propagates out of the stage and no status is written.
  EXPECT_EQ(aborted.status(), 0);

  http::ResponseRecorder upgrade;
  auto r2 = http::newRequest("GET", "/x");
  r2.headers.set("Connection", "Upgrade");
  h(upgrade, r2);
  // Connection: Upgrade suppresses the 500, leaving the status at 0.
  EXPECT_EQ(upgrade.status(), 0);
}

TEST(SecurityHeaders, ReplaceEarlierValues) {
  auto h = securityHeadersMiddleware()([](http::ResponseWriter& w, http::Request&) { w.writeHeader(204); });
  http::ResponseRecorder w;
  // A value set before the stage runs is replaced rather than joined, leaving a single DENY.
  w.header().set("X-Frame-Options", "SAMEORIGIN");
  auto r = http::newRequest("GET", "/x");
  h(w, r);
  EXPECT_EQ(w.sentHeaders().values("X-Frame-Options"), std::vector<std::string_view>{"DENY"});
  EXPECT_EQ(w.sentHeaders().get("Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
}

}  // namespace
}  // namespace ostrel::app
