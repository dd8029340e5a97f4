/*
 * Runs the CORS stage against a recorder whose next handler only notes that it was reached. It
 * checks that each preflight is answered 200 by the stage itself, whether or not it is admitted,
 * and that only admitted ones carry the allow headers. It also checks that other requests always
 * reach the next handler, with or without the allow headers.
 */
#include "platform/middleware/cors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/http/recorder.hpp"

namespace ostrel::platform::middleware {
namespace {

// What one run shows: the recorded status, whether the next handler ran, and the headers that were
// sent.
struct Reply {
  int status;
  bool reachedNext;
  http::Headers headers;
};

// Wraps a handler that only sets `reached`, so `reachedNext` tells whether the stage passed the
// request on or answered it itself.
Reply run(const http::Middleware& mw, http::Request r) {
  bool reached = false;
  http::ResponseRecorder w;
  mw([&](http::ResponseWriter&, http::Request&) { reached = true; })(w, r);
  return {w.code(), reached, w.sentHeaders()};
}

// Each pair is added in order to a request for one fixed API path; the method is the only other
// thing that changes.
http::Request request(std::string method, std::vector<std::pair<std::string, std::string>> headers) {
  auto r = http::newRequest(std::move(method), "/api/v1/workloads");
  for (auto& [k, v] : headers) r.headers.add(k, v);
  return r;
}

TEST(CORS, Preflights) {
  auto mw = corsMiddleware({.origins = {"http://localhost:5173", "https://*.example.com"}});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty expected value matches a missing header, since the refused cases compare `get`
    // against "".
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
  // The first case shows requested header names in lower case being answered with the admitted
  // spelling ("Authorization, Content-Type"). The second shows the allowed origin echoing the
  // request's own upper-case text.
  for (const auto& c : cases) {
    auto got = run(mw, request("OPTIONS", c.headers));
    EXPECT_EQ(got.status, 200) << c.name;
    // A preflight stops here whether it is admitted or refused, so the next handler never runs for
    // OPTIONS with a requested method.
    EXPECT_FALSE(got.reachedNext) << c.name;
    EXPECT_EQ(got.headers.get("Access-Control-Allow-Origin"), c.allowOrigin) << c.name;
    EXPECT_EQ(got.headers.get("Access-Control-Allow-Headers"), c.allowHeaders) << c.name;
    // Every preflight case, admitted or refused, carries exactly three Vary values.
    EXPECT_EQ(got.headers.values("Vary").size(), 3u) << c.name;
    // Max-Age is expected exactly when an origin is admitted, which is when `allowOrigin` is not
    // the empty string.
    EXPECT_EQ(got.headers.has("Access-Control-Max-Age"), *c.allowOrigin != '\0') << c.name;
  }
}

// With "*" the reply allows every origin literally; without a requested method, OPTIONS is an
// ordinary request; with no origins configured, nothing is allowed, yet the request still goes on.
TEST(CORS, OtherRequestsAlwaysGoOn) {
  auto mw = corsMiddleware({.origins = {"*"}});
  auto admitted = run(mw, request("GET", {{"Origin", "http://any.test"}}));
  EXPECT_TRUE(admitted.reachedNext);
  EXPECT_EQ(admitted.headers.get("Access-Control-Allow-Origin"), "*");
  // On a request that is not a preflight, Vary is the single value "Origin".
  EXPECT_EQ(admitted.headers.get("Vary"), "Origin");

  auto plainOptions = run(mw, request("OPTIONS", {{"Origin", "http://any.test"}}));
  EXPECT_TRUE(plainOptions.reachedNext) << "OPTIONS without a requested method is no preflight";

  // Default settings hold no origins, so even a plausible local origin gets no allow header.
  auto none = run(corsMiddleware({}), request("GET", {{"Origin", "http://localhost:3000"}}));
  EXPECT_TRUE(none.reachedNext);
  EXPECT_FALSE(none.headers.has("Access-Control-Allow-Origin"));
}

}  // namespace
}  // namespace ostrel::platform::middleware
