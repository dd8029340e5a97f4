/*
 * Checks that a thrown runtime_error becomes an empty 500, that AbortHandler escapes with nothing
 * written, and that an upgrade request gets no status.
 */
#include "platform/middleware/recovery.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/http/recorder.hpp"

namespace ostrel::platform::middleware {
namespace {

TEST(Recovery, ExceptionBecomesEmpty500) {
  auto h = recoveryMiddleware()([](http::ResponseWriter&, http::Request&) { throw std::runtime_error("boom"); });
  http::ResponseRecorder w;
  auto r = http::newRequest("GET", "/x");
  h(w, r);
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), "");

  auto abort = recoveryMiddleware()([](http::ResponseWriter&, http::Request&) { throw http::AbortHandler{}; });
  http::ResponseRecorder aborted;
  auto r3 = http::newRequest("GET", "/x");
  EXPECT_THROW(abort(aborted, r3), http::AbortHandler);
  // Status 0 on the recorder means nothing was written before the abort passed through.
  EXPECT_EQ(aborted.status(), 0);

  http::ResponseRecorder upgrade;
  auto r2 = http::newRequest("GET", "/x");
  r2.headers.set("Connection", "Upgrade");
  // The same throwing handler is reused; the only difference is the exact "Upgrade" Connection
  // value.
  h(upgrade, r2);
  // The exception is still caught and logged, but no 500 is written, so the status stays 0.
  EXPECT_EQ(upgrade.status(), 0);
}

}  // namespace
}  // namespace ostrel::platform::middleware
