/*
 * Sends requests through a real Router, so path matching and route options are part of each test.
 * The fixture registers the four handlers against one manager whose probe points at loopback port
 * 1. Shares created across the cases of a test build up in that manager.
 */
#include "cmd/ostrel-api/desktops/display_routes.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "platform/http/router.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::desktops {
namespace {

namespace http = platform::http;

class DisplayRoutesTest : public testing::Test {
 protected:
  DisplayRoutesTest() {
    // Only the share route reads a body, so only it gets MaxShareBody as its limit; the other
    // blocking routes pass 0, and the thumbnail runs inline.
    router_.post("/workload/{id}/display/share", handleWorkloadDisplayShare(mgr_), http::blockingRoute(MaxShareBody));
    router_.get("/workload/{id}/display", handleWorkloadDisplay(mgr_), http::blockingRoute(0));
    router_.get("/workload/{id}/display/stats", handleWorkloadDisplayStats(mgr_), http::blockingRoute(0));
    router_.get("/workload/{id}/thumbnail", handleWorkloadThumbnail(), http::inlineRoute);
    handler_ = router_.handler();
  }

  http::ResponseRecorder call(std::string method, std::string path, std::string body = {}) {
    auto r = http::newRequest(std::move(method), path, std::move(body));
    http::ResponseRecorder w;
    handler_(w, r);
    return w;
  }

  // Declared before router_ and handler_, so it is destroyed after them and outlives the handlers
  // that hold references to it.
  display::Manager mgr_{{.frontendURL = "https://app.example", .probeHost = "127.0.0.1", .probePort = 1}};
  http::Router router_;
  http::Handler handler_;
};

TEST_F(DisplayRoutesTest, BadIdsAreRefusedOnEveryRoute) {
  // Each id breaks one rule: uppercase, an underscore, a leading dash, 64 characters, non-ASCII
  // bytes, a dot.
  const std::string bad[] = {"Web", "my_app", "-web", std::string(64, 'a'), "caf\xc3\xa9", "a.b"};
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/display"}, {"POST", "/display/share"}, {"GET", "/display/stats"}, {"GET", "/thumbnail"}};
  for (const auto& id : bad) {
    for (const auto& [method, suffix] : routes) {
      // Every method sends the "{}" body, so the share route fails on its id rather than on its
      // body.
      auto w = call(method, "/workload/" + id + suffix, "{}");
      EXPECT_EQ(w.code(), 400) << method << " " << id << suffix;
      EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
      EXPECT_EQ(w.body(), R"({"error":{"code":"INVALID_ID","message":"Valid workload ID is required"}})" "\n");
    }
  }
  // 63 characters pass where 64 fail, which pins the length bound.
  EXPECT_EQ(call("GET", "/workload/" + std::string(63, 'a') + "/thumbnail").code(), 200);
}

TEST_F(DisplayRoutesTest, ThumbnailIsTheFixedImage) {
  auto w = call("GET", "/workload/web-1/thumbnail");
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "image/png");
  EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "public, max-age=10");
  EXPECT_EQ(w.body(), display::thumbnailPNG());
}

TEST_F(DisplayRoutesTest, ShareBodiesAndLifetimes) {
  struct Case {
    std::string body;
    int status;
    std::string error;  // the expected error body, or empty for 201
  };
  // A lifetime must lie between 1 minute and 24 hours, and a negative one fails the lower bound. A
  // number instead of a duration text fails decoding, not the share check. {"expires_in":"1m"} is
  // 19 bytes, so MaxShareBody - 19 spaces make exactly MaxShareBody bytes and MaxShareBody - 18
  // make one byte too many.
  const Case cases[] = {
      {R"({"expires_in":"1m"})", 201, ""},
      {R"({"expires_in":"24h","allow_control":true})", 201, ""},
      {"{}", 201, ""},
      {R"({"expires_in":"59s"})", 400, R"({"error":{"code":"SHARE_ERROR","message":"expires_in must be at least 1 minute"}})"},
      {R"({"expires_in":"25h"})", 400, R"({"error":{"code":"SHARE_ERROR","message":"expires_in must be at most 24 hours"}})"},
      {R"({"expires_in":"-5m"})", 400, R"({"error":{"code":"SHARE_ERROR","message":"expires_in must be at least 1 minute"}})"},
      {"", 400, R"({"error":{"code":"INVALID_JSON","message":"Could not parse request body"}})"},
      {"{", 400, R"({"error":{"code":"INVALID_JSON","message":"Could not parse request body"}})"},
      {R"({"expires_in":90})", 400, R"({"error":{"code":"INVALID_JSON","message":"Could not parse request body"}})"},
      // A valid request padded to the limit is read; one byte more is refused.
      {R"({"expires_in":"1m"})" + std::string(MaxShareBody - 19, ' '), 201, ""},
      {R"({"expires_in":"1m"})" + std::string(MaxShareBody - 18, ' '), 400,
       R"({"error":{"code":"INVALID_JSON","message":"Could not parse request body"}})"},
  };
  for (const auto& c : cases) {
    auto w = call("POST", "/workload/web/display/share", c.body);
    EXPECT_EQ(w.code(), c.status) << c.body.substr(0, 40);
    if (!c.error.empty()) {
      EXPECT_EQ(w.body(), c.error + "\n");
      continue;
    }
    // A created share's url is the frontend URL, then "/share/", then its token.
    auto v = platform::json::decodeBody(w.body());
    ASSERT_TRUE(v);
    const std::string token = (*v)["token"].get<std::string>();
    EXPECT_EQ((*v)["url"], "https://app.example/share/" + token);
  }
  EXPECT_EQ(mgr_.shareCount(), 4u);  // one share per 201 above
}

TEST_F(DisplayRoutesTest, DisplayAndStatsAnswerWithoutAPeer) {
  auto display = call("GET", "/workload/web/display");
  EXPECT_EQ(display.code(), 200);
  // The port and url come from the manager's settings. "disconnected" with no viewers is the
  // expected answer when the probe finds nothing on port 1.
  EXPECT_EQ(display.body(), R"({"enabled":true,"port":1,"url":"http://localhost:1","resolution":"1920x1080",)"
                            R"("status":"disconnected","viewers":0})" "\n");
  EXPECT_EQ(call("GET", "/workload/web/display/stats").code(), 200);
}

}  // namespace
}  // namespace ostrel::app::desktops
