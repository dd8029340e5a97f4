/*
 * Tests both limiters on a hand-set clock that starts on a whole minute: fixed-window counts,
 * retry times and cleanup of the tier limiter, its middleware's refusal body and headers, caller
 * keys, the sliding estimate and shard coverage of the address limiter, its key derivation, and
 * its plain-text refusal.
 */
#include "internal/ratelimit/ratelimit.hpp"

#include <gtest/gtest.h>

#include "internal/auth/auth.hpp"
#include "platform/http/recorder.hpp"
#include "platform/json/json.hpp"

namespace ostrel::ratelimit {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
namespace http = platform::http;

struct FakeClock {
  // 1,700,000,040 is divisible by 60, so minute boundaries fall every 60 s from here and the first
  // resetUnix is 1,700,000,100.
  system_clock::time_point now = system_clock::time_point(std::chrono::seconds(1'700'000'040));  // a whole minute
  Clock fn() {
    return [this] { return now; };
  }
};

TEST(TierLimiter, FixedWindow) {
  FakeClock clock;
  TierLimiter l(TierConvert, clock.fn());
  for (int i = 1; i <= 10; ++i) {
    auto d = l.allow("ws:a");
    ASSERT_TRUE(d.admitted) << i;
    // remaining counts down from 9 to 0 over the ten admitted requests.
    EXPECT_EQ(d.remaining, 10 - i);
  }
  clock.now += 20s;
  auto refused = l.allow("ws:a");
  EXPECT_FALSE(refused.admitted);
  EXPECT_EQ(refused.remaining, 0);
  // The window opened at the first request; 20 s into it, 40 s are left.
  EXPECT_EQ(refused.retryAfter, 40s);
  EXPECT_TRUE(l.allow("ws:b").admitted) << "callers do not share counters";

  // Refusals do not extend the window: exactly one window after its start a new one begins.
  clock.now += 39s;
  // 59 s into the window, still refused.
  EXPECT_FALSE(l.allow("ws:a").admitted);
  clock.now += 1s;
  auto fresh = l.allow("ws:a");
  EXPECT_TRUE(fresh.admitted);
  EXPECT_EQ(fresh.remaining, 9);
}

TEST(TierLimiter, CleanupDropsEntriesTwoWindowsOld) {
  FakeClock clock;
  TierLimiter l(TierSecrets, clock.fn());
  l.allow("old");
  clock.now += 61s;
  l.allow("new");
  clock.now += 59s;  // "old" began 120 s ago, "new" 59 s ago
  // TierSecrets has a 60 s window, so 120 s is exactly two windows and "old" is dropped.
  l.cleanup();
  EXPECT_EQ(l.size(), 1u);
}

TEST(TierMiddleware, RefusalBodyAndHeaders) {
  FakeClock clock;
  auto mw = Middleware(TierConvert, clock.fn());
  int reached = 0;
  auto h = mw([&](http::ResponseWriter&, http::Request&) { ++reached; });
  auto r = http::newRequest("POST", "/api/v1/convert/dockerfile");
  // With a workspace in the context the caller key is "ws:team", whatever the address.
  r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{"team", "Team"}));
  for (int i = 0; i < 10; ++i) {
    http::ResponseRecorder w;
    h(w, r);
    EXPECT_EQ(w.sentHeaders().get("X-RateLimit-Remaining"), std::to_string(9 - i));
  }
  // The window opened at the first request, so 30.5 s later 29.5 s remain.
  clock.now += 30s + 500ms;
  http::ResponseRecorder w;
  h(w, r);
  EXPECT_EQ(reached, 10);
  EXPECT_EQ(w.code(), 429);
  EXPECT_EQ(w.sentHeaders().get("X-RateLimit-Limit"), "10");
  EXPECT_EQ(w.sentHeaders().get("Retry-After"), "30");  // 29.5 s left: whole seconds plus one
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(),
            "{\"error\":{\"code\":\"RATE_LIMITED\",\"message\":\"Too many requests for convert endpoints. Try again "
            "later.\"},\"limit\":10,\"retry_after\":30,\"window\":\"1m0s\"}\n");
}

TEST(TierMiddleware, TwoGroupsOfOneTierCountSeparately) {
  FakeClock clock;
  auto a = Middleware(TierCompliance, clock.fn())([](http::ResponseWriter&, http::Request&) {});
  auto b = Middleware(TierCompliance, clock.fn())([](http::ResponseWriter&, http::Request&) {});
  auto r = http::newRequest("GET", "/x");
  // Uses up a's 30 requests; b's separate limiter has seen none.
  for (int i = 0; i < 30; ++i) {
    http::ResponseRecorder w;
    a(w, r);
  }
  http::ResponseRecorder wa, wb;
  a(wa, r);
  b(wb, r);
  EXPECT_EQ(wa.code(), 429);
  // b still admits, as its counters are its own.
  EXPECT_EQ(wb.code(), 200);
}

TEST(CallerKey, WorkspaceElseAddress) {
  auto r = http::newRequest("GET", "/x", "", "198.51.100.4:999");
  EXPECT_EQ(callerKey(r), "ip:198.51.100.4");
  r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{"w1", "W"}));
  EXPECT_EQ(callerKey(r), "ws:w1");
}

TEST(AddressLimiter, SlidingEstimate) {
  FakeClock clock;
  AddressLimiter l(120, clock.fn());
  for (int i = 0; i < 120; ++i) {
    auto d = l.allow("a");
    ASSERT_TRUE(d.admitted) << i;
    EXPECT_EQ(d.remaining, 120 - i);
  }
  auto refused = l.allow("a");
  EXPECT_FALSE(refused.admitted);
  EXPECT_EQ(refused.resetUnix, 1'700'000'100);

  // A quarter into the next minute, 3/4 of the previous 120 still count: 90.
  clock.now += 75s;
  // 30 more reach the limit, 90 + 30 = 120, and the next is refused.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(l.allow("a").admitted) << i;
  EXPECT_FALSE(l.allow("a").admitted);

  // Two minutes on, the old windows no longer count.
  clock.now += 120s;
  // The last counted minute is now two minutes back, so previous is 0.
  EXPECT_TRUE(l.allow("a").admitted);
  l.cleanup();
  // The one key is still current, so cleanup keeps it.
  EXPECT_EQ(l.size(), 1u);
}

// Addresses are kept in separately locked parts of the table: each still
// counts alone, and size and cleanup see every part.
TEST(AddressLimiter, ManyAddressesCountApartAndAreCleanedUp) {
  FakeClock clock;
  // Rate 2 with 1000 distinct addresses spread over the 64 shards: each is admitted twice, then
  // refused a third time.
  AddressLimiter l(2, clock.fn());
  auto address = [](int i) { return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(l.allow(address(i)).admitted) << round << " " << i;
  }
  EXPECT_FALSE(l.allow("10.0.0.0").admitted);
  EXPECT_EQ(l.size(), 1000u);

  // Two minutes later the 1000 old entries fall out of every estimate, and only the 10 new
  // addresses survive cleanup across all shards.
  clock.now += 120s;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(l.allow("192.0.2." + std::to_string(i)).admitted);
  l.cleanup();
  EXPECT_EQ(l.size(), 10u);
}

TEST(AddressLimiter, Keys) {
  struct Case {
    const char* remote;
    const char* key;
  } cases[] = {
      {"192.0.2.7:5000", "192.0.2.7"},
      {"[2001:db8:1:2:3:4:5:6]:80", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2:ffff::1]:81", "2001:db8:1:2::/64"},
      {"[::ffff:192.0.2.7]:80", "192.0.2.7"},
      {"10.0.0.1", "10.0.0.1"},
  };
  // The two IPv6 cases differ only past the first 64 bits and share a key; a mapped IPv4 peer keys
  // as plain IPv4.
  for (const auto& c : cases) EXPECT_EQ(addressKey(c.remote), c.key) << c.remote;
}

TEST(AddressMiddleware, RefusalIsPlainText) {
  FakeClock clock;
  // Rate 2: the third request is refused.
  auto h = AddressMiddleware(2, clock.fn())([](http::ResponseWriter&, http::Request&) {});
  auto r = http::newRequest("GET", "/health");
  for (int i = 0; i < 2; ++i) {
    http::ResponseRecorder w;
    h(w, r);
    EXPECT_EQ(w.code(), 200);
  }
  http::ResponseRecorder w;
  h(w, r);
  EXPECT_EQ(w.code(), 429);
  EXPECT_EQ(w.sentHeaders().get("Retry-After"), "60");
  EXPECT_EQ(w.sentHeaders().get("X-RateLimit-Remaining"), "0");
  // Unlike the tier stage, the refusal is writeError's plain text, not JSON.
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.body(), "Too Many Requests\n");
}

}  // namespace
}  // namespace ostrel::ratelimit
