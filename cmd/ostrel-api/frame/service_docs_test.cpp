/*
 * Tests the service document handlers with fixed ServiceDocs whose version and platform URL
 * contain <, > and &. The exact bodies compared therefore show both the HTML escaping and the JSON
 * encoder's escaping.
 */
#include "cmd/ostrel-api/frame/service_docs.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::frame {
namespace {

namespace http = platform::http;
using namespace std::chrono;
using namespace std::chrono_literals;

const ServiceDocs kDocs{.version = "1.2<3>",
                        .docsURL = "https://docs.example",
                        .platformURL = "https://example/platform?a=1&b=2",
                        .frontendURL = "https://app.example"};

http::ResponseRecorder get(const http::Handler& h, std::string_view accept = {}) {
  auto r = http::newRequest("GET", "/");
  // An empty accept means no Accept header at all, not an empty one.
  if (!accept.empty()) r.headers.set("Accept", accept);
  http::ResponseRecorder w;
  h(w, r);
  return w;
}

TEST(ServiceDocsTest, RootChoosesTheLandingPageOnlyForHTMLClients) {
  struct Case {
    std::string_view accept;
    bool html;
  };
  // The last case puts text/html second, showing that order and q-values are ignored.
  const Case cases[] = {
      {"", false},
      {"application/json", false},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", true},
      {"application/json, text/html", true},
  };
  const http::Handler root = handleRoot(kDocs);
  for (const auto& c : cases) {
    auto w = get(root, c.accept);
    EXPECT_EQ(w.code(), 200) << c.accept;
    if (c.html) {
      EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/html; charset=utf-8") << c.accept;
      EXPECT_NE(w.body().find("<footer>1.2&lt;3&gt; · API Server</footer>"), std::string::npos);
      EXPECT_NE(w.body().find(R"(href="https://example/platform?a=1&amp;b=2")"), std::string::npos);
    } else {
      EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << c.accept;
      // The expected text shows the encoder's ascending keys, escaped angle brackets and a
      // trailing newline.
      EXPECT_EQ(w.body(),
                R"({"docs":"https://docs.example","health":"/health","name":"Jorv Ostrel API",)"
                R"("ostrel":"https://app.example","version":"1.2\u003c3\u003e"})"
                "\n");
    }
  }
}

TEST(ServiceDocsTest, HealthReadsTheClockAtEachRequest) {
  // The clock lambda reads a shared time point, so moving that point shows whether the handler
  // reads the clock per request. The 250 ms part shows that fractional seconds are kept and
  // trailing zeros dropped, giving .25.
  auto now = std::make_shared<system_clock::time_point>(sys_days{2025y / March / 7} + 12h + 250ms);
  const http::Handler health = handleHealth(kDocs, [now] { return *now; });
  EXPECT_EQ(get(health).body(), R"({"status":"ok","time":"2025-03-07T12:00:00.25Z","version":"1.2\u003c3\u003e"})" "\n");
  *now += 1s;
  // One second later the same handler yields the new time, proving that the body is not cached.
  EXPECT_EQ(get(health).body(), R"({"status":"ok","time":"2025-03-07T12:00:01.25Z","version":"1.2\u003c3\u003e"})" "\n");
}

TEST(ServiceDocsTest, InfoAndAIIntegrationLeaveTheContentTypeToTheServer) {
  for (const http::Handler& h : {handleInfo(kDocs), handleAIIntegration()}) {
    auto w = get(h);
    EXPECT_EQ(w.code(), 200);
    // Confirms that fixedBody with an empty type writes no Content-Type header of its own.
    EXPECT_FALSE(w.sentHeaders().has("Content-Type"));
    EXPECT_TRUE(platform::json::decodeBody(w.body()));
  }
}

}  // namespace
}  // namespace ostrel::app::frame
