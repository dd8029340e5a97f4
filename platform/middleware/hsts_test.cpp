/*
 * Checks each condition of the HSTS stage, using a recorder and a handler that writes nothing.
 */
#include "platform/middleware/hsts.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"

namespace ostrel::platform::middleware {
namespace {

TEST(HSTS, AlwaysOrOnTLSOrForwardedProto) {
  const char* hsts = "Strict-Transport-Security";
  auto headersOf = [](const http::Middleware& mw, http::Request r) {
    http::ResponseRecorder w;
    mw([](http::ResponseWriter&, http::Request&) {})(w, r);
    return w.sentHeaders();
  };
  auto off = hstsMiddleware({.always = false});
  // With `always` off, a plain request with neither TLS nor a forwarded proto gets no header.
  EXPECT_FALSE(headersOf(off, http::newRequest("GET", "/x")).has(hsts));
  auto forwarded = http::newRequest("GET", "/x");
  // Upper case, to show the forwarded proto is compared ignoring case.
  forwarded.headers.set("X-Forwarded-Proto", "HTTPS");
  EXPECT_TRUE(headersOf(off, forwarded).has(hsts));
  auto tls = http::newRequest("GET", "/x");
  tls.tls = true;
  EXPECT_TRUE(headersOf(off, tls).has(hsts));
  auto on = hstsMiddleware({.always = true});
  // With `always` on, even a plain request gets the full fixed value.
  EXPECT_EQ(headersOf(on, http::newRequest("GET", "/x")).get(hsts), "max-age=63072000; includeSubDomains; preload");
}

}  // namespace
}  // namespace ostrel::platform::middleware
