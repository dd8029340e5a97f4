/*
 * Tests parseLimit's fallbacks and clamping, then drives Handler's two methods directly against a
 * Logger whose clock advances one second per reading.
 */
#include "internal/audit/handler.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"

namespace ostrel::audit {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(ParseLimitTest, FallsBackAndClamps) {
  struct Case {
    std::string_view value;
    int want;
  };
  const Case cases[] = {
      {"", 100},     {"0", 100},    {"-5", 100},   {"abc", 100},  {"12x", 100},
      {" 5", 100},   {"+5", 100},   {"3", 3},      {"0003", 3},   {"1000", 1000},
      {"1001", 1000}, {"5000", 1000}, {"99999999999999999999999999", 1000},
  };
  // Signs and spaces count as non-digits, so "-5", "+5" and " 5" fall back to 100, while leading
  // zeros are accepted ("0003" is 3).
  for (const auto& c : cases) EXPECT_EQ(parseLimit(c.value), c.want) << "limit=" << c.value;
}

class AuditRoutesTest : public ::testing::Test {
 protected:
  // Event n is recorded at 2025-03-07T12:00:0n Z.
  std::shared_ptr<Logger> log = std::make_shared<Logger>(100, false, [this] { return next_ += 1s; });
  Handler handler{log};

  // Bypasses the router: the stats path goes to handleStats and every other target to
  // handleListEvents, which parses the query string itself.
  platform::http::ResponseRecorder get(std::string_view target) {
    auto r = platform::http::newRequest("GET", target);
    platform::http::ResponseRecorder w;
    if (r.path == "/api/v1/audit/stats") {
      handler.handleStats(w, r);
    } else {
      handler.handleListEvents(w, r);
    }
    return w;
  }

 private:
  // Declared after log, so it is initialized after the Logger; the clock lambda must not be called
  // before this member exists.
  TimePoint next_ = sys_days{2025y / March / 7} + 12h;
};

TEST_F(AuditRoutesTest, EmptyLog) {
  auto w = get("/api/v1/audit/events");
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), "{\"count\":0,\"events\":[],\"limit\":100}\n");
  w = get("/api/v1/audit/stats");
  EXPECT_EQ(w.body(), "{\"totalEvents\":0,\"bufferedEvents\":0,\"byAction\":{},\"byOutcome\":{}}\n");
}

TEST_F(AuditRoutesTest, QueryParametersNarrowTheList) {
  // Records events 1 to 10 in order; odd i is action "odd", so the "odd" events are 2, 4, ..., 10
  // and the "even" ones 1, 3, ..., 9.
  for (int i = 0; i < 10; ++i) log->Record(i % 2 ? "odd" : "even", "success", "ws-1", "", "", "", "", {});

  struct Case {
    std::string_view target;
    int wantCount;
    int wantLimit;
    std::int64_t wantFirstId;
  };
  // wantFirstId is the newest matching id, since events come newest first. 13:00:04+01:00 is
  // 12:00:04 UTC, so events 4 to 10 match (7), and %2B is the encoded plus sign.
  const Case cases[] = {
      {"/api/v1/audit/events?limit=3", 3, 3, 10},
      {"/api/v1/audit/events?limit=abc", 10, 100, 10},
      {"/api/v1/audit/events?limit=5000", 10, 1000, 10},
      {"/api/v1/audit/events?action=odd&limit=", 5, 100, 10},
      {"/api/v1/audit/events?action=even", 5, 100, 9},
      // Event 4 is at 12:00:04, event 6 at 12:00:06: both ends included.
      {"/api/v1/audit/events?since=2025-03-07T12:00:04Z&until=2025-03-07T12:00:06Z", 3, 100, 6},
      {"/api/v1/audit/events?since=2025-03-07T13:00:04%2B01:00", 7, 100, 10},
      {"/api/v1/audit/events?since=yesterday&until=", 10, 100, 10},
      {"/api/v1/audit/events?actorId=ws-2", 0, 100, 0},
  };
  for (const auto& c : cases) {
    auto w = get(c.target);
    auto body = platform::json::decodeBody(w.body());
    ASSERT_TRUE(body) << c.target;
    EXPECT_EQ((*body)["count"], c.wantCount) << c.target;
    EXPECT_EQ((*body)["limit"], c.wantLimit) << c.target;
    // ASSERT rather than EXPECT, so events[0] below is never read from a shorter array.
    ASSERT_EQ((*body)["events"].size(), static_cast<std::size_t>(c.wantCount)) << c.target;
    if (c.wantCount > 0) {
      EXPECT_EQ((*body)["events"][0]["id"], c.wantFirstId) << c.target;
    }
  }
}

}  // namespace
}  // namespace ostrel::audit
