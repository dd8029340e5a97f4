/*
 * Checks that the security headers stage overwrites a value set before it runs and adds the
 * others.
 */
#include "platform/middleware/security_headers.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/http/recorder.hpp"

namespace ostrel::platform::middleware {
namespace {

TEST(SecurityHeaders, ReplaceEarlierValues) {
  auto h = securityHeadersMiddleware()([](http::ResponseWriter& w, http::Request&) { w.writeHeader(204); });
  http::ResponseRecorder w;
  // Set on the recorder before the stage runs, standing for an earlier stage's value.
  w.header().set("X-Frame-Options", "SAMEORIGIN");
  auto r = http::newRequest("GET", "/x");
  h(w, r);
  // Exactly one value, "DENY", shows that the earlier SAMEORIGIN was replaced, not joined.
  EXPECT_EQ(w.sentHeaders().values("X-Frame-Options"), std::vector<std::string_view>{"DENY"});
  EXPECT_EQ(w.sentHeaders().get("Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
}

}  // namespace
}  // namespace ostrel::platform::middleware
