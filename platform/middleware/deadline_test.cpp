/*
 * Checks the deadline stage with a 5 ms timeout and three handlers. One waits on the context and
 * writes nothing, one writes 201 and then waits, and one returns at once.
 */
#include "platform/middleware/deadline.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"

namespace ostrel::platform::middleware {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, WritesGatewayTimeoutOnlyWhenNothingWasWritten) {
  auto mw = deadlineMiddleware({.timeout = 5ms});
  http::ResponseRecorder silent;
  auto r = http::newRequest("GET", "/slow");
  // The handler waits on the request context for longer than the 5 ms deadline and writes nothing,
  // so the stage answers 504.
  mw([](http::ResponseWriter&, http::Request& req) { req.ctx.waitFor(1s); })(silent, r);
  EXPECT_EQ(silent.code(), 504);

  http::ResponseRecorder wrote;
  auto r2 = http::newRequest("GET", "/slow");
  mw([](http::ResponseWriter& w, http::Request& req) {
    w.writeHeader(201);
    req.ctx.waitFor(1s);
  })(wrote, r2);
  // The earlier 201 survives even though the deadline also passed.
  EXPECT_EQ(wrote.code(), 201);

  http::ResponseRecorder fast;
  auto r3 = http::newRequest("GET", "/fast");
  mw([](http::ResponseWriter&, http::Request&) {})(fast, r3);
  // The handler returns before the deadline and sets nothing; the recorder then reports 200.
  EXPECT_EQ(fast.code(), 200);
}

}  // namespace
}  // namespace ostrel::platform::middleware
