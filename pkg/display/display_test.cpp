/*
 * Tests the display manager against real loopback sockets, a fixed clock and a stub ode-client.
 * The probe must tell a listening port from a closed one. CreateShare must keep its lifetime
 * limits, token form, expiry pruning and size cap. The parsers and GetStats must turn request
 * bodies and client output into the exact JSON shown. Time comes from kNow or from a captured
 * variable the test advances, so expiries are checked to the second.
 */
#include "pkg/display/display.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::display {
namespace {

using namespace std::chrono_literals;
namespace timefmt = platform::timefmt;

// The fixed instant every manager here reads as its clock.
const TimePoint kNow = *timefmt::parseRFC3339("2026-12-14T12:00:00Z");

// A loopback listener on a free port (connections wait in its backlog).
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  // Binding port 0 lets the kernel pick a free port, and getsockname then reads back which one.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// The closed port comes from a listener already destroyed, so nothing is expected to accept there.
// The live listener completes the handshake from its backlog without accept ever being called.
TEST(DisplayInfo, ProbeSaysConnectedOnlyWhenThePortAnswers) {
  std::uint16_t closedPort = 0;
  {
    Listener gone;
    closedPort = gone.port;
  }
  Listener live;
  for (auto [port, status, viewers] : {std::tuple{live.port, "connected", 1}, std::tuple{closedPort, "disconnected", 0}}) {
    Manager m({.probeHost = "127.0.0.1", .probePort = port});
    const std::string want = R"({"enabled":true,"port":)" + std::to_string(port) + R"(,"url":"http://localhost:)" +
                             std::to_string(port) + R"(","resolution":"1920x1080","status":")" + status +
                             R"(","viewers":)" + std::to_string(viewers) + "}\n";
    EXPECT_EQ(platform::json::encode(toJson(m.GetDisplayInfo("any"))), want);
  }
}

TEST(CreateShare, LifetimesAndTheirMessages) {
  struct Case {
    std::string expiresIn;
    std::string error;  // empty: accepted
    timefmt::Duration lifetime{};
  };
  // "-5m" parses but is under the minimum. "9999999999h" is rejected by the duration parser with
  // its own message. Only the four accepted cases are stored, hence shareCount 4 at the end.
  const Case cases[] = {
      {"", "", 1h},
      {"1m", "", 1min},
      {"24h", "", 24h},
      {"1h30m", "", 90min},
      {"59s", "expires_in must be at least 1 minute"},
      {"-5m", "expires_in must be at least 1 minute"},
      {"25h", "expires_in must be at most 24 hours"},
      {"9999999999h", "invalid expires_in duration: time: invalid duration \"9999999999h\""},
      {"soon", "invalid expires_in duration: time: invalid duration \"soon\""},
  };
  Manager m({.frontendURL = "https://app.example", .clock = [] { return kNow; }});
  for (const auto& c : cases) {
    auto share = m.CreateShare("web", {.expiresIn = c.expiresIn, .allowControl = true});
    if (!c.error.empty()) {
      ASSERT_FALSE(share) << c.expiresIn;
      EXPECT_EQ(share.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(share) << c.expiresIn << ": " << share.error().message();
    EXPECT_EQ(share->token.size(), 43u);
    EXPECT_EQ(share->token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(share->url, "https://app.example/share/" + share->token);
    EXPECT_EQ(share->expiresAt, kNow + std::chrono::duration_cast<TimePoint::duration>(c.lifetime));
    EXPECT_TRUE(share->allowControl);
  }
  EXPECT_EQ(m.shareCount(), 4u);
}

TEST(CreateShare, TokensDifferAndExpiredEntriesArePruned) {
  TimePoint now = kNow;
  Manager m({.clock = [&now] { return now; }});
  auto a = m.CreateShare("web", {.expiresIn = "1m"});
  auto b = m.CreateShare("web", {.expiresIn = "2h"});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->token, b->token);
  EXPECT_EQ(m.shareCount(), 2u);
  // a's expiry, kNow+1min, now equals the clock, and pruning drops entries expiring at or before
  // now. So a goes, while b and the new share remain.
  now += 1min;  // the first one expires now
  ASSERT_TRUE(m.CreateShare("web", {}));
  EXPECT_EQ(m.shareCount(), 2u);
  // With no frontendURL the link is just "/share/" followed by the token.
  EXPECT_EQ(platform::json::encode(toJson(*a)), R"({"token":")" + a->token + R"(","url":"/share/)" + a->token +
                                                   R"(","expires_at":"2026-12-14T12:01:00Z","allow_control":false})" "\n");
}

TEST(CreateShare, LiveSharesStayUnderTheCapDroppingTheSoonestToExpire) {
  TimePoint now = kNow;
  constexpr std::size_t kCap = 5;
  Manager m({.clock = [&now] { return now; }, .maxShares = kCap});
  auto longest = m.CreateShare("web", {.expiresIn = "24h"});
  ASSERT_TRUE(longest);
  // Fifteen 1-hour shares are made one second apart. Each insert at the cap drops the soonest to
  // expire, always an earlier 1-hour share, so the 24-hour one survives and the count never passes
  // kCap.
  for (int i = 0; i < static_cast<int>(kCap) + 10; ++i) {
    ASSERT_TRUE(m.CreateShare("web", {.expiresIn = "1h"}));
    EXPECT_LE(m.shareCount(), kCap);
    now += 1s;
  }
  EXPECT_EQ(m.shareCount(), kCap);
  // Expired entries go first: two hours on, the 24-hour share and the new one are left.
  now += 2h;
  // The clock is at kNow+2h+15s, past every 1-hour expiry (the latest is kNow+1h+14s), so only the
  // 24-hour share and this one stay.
  ASSERT_TRUE(m.CreateShare("web", {}));
  EXPECT_EQ(m.shareCount(), 2u);
}

TEST(DecodeShareRequest, BodiesThatAreNotARequest) {
  // "{}" is a valid request with default fields, and text after the first JSON value is ignored.
  // Wrong member types and values that are not objects fail.
  EXPECT_TRUE(decodeShareRequest("{}"));
  auto full = decodeShareRequest(R"({"expires_in":"2h","allow_control":true} trailing)");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->expiresIn, "2h");
  EXPECT_TRUE(full->allowControl);
  for (std::string_view bad : {"", "not json", "[]", R"({"expires_in":5})", R"({"allow_control":"yes"})"}) {
    EXPECT_FALSE(decodeShareRequest(bad)) << bad;
  }
}

TEST(ParseODEOutput, ReadsKnownKeysAndSkipsTheRest) {
  DisplayStats s;
  s.connectedSince = kNow;
  parseODEOutput(
      "# ode-client stats\n"
      "\n"
      "fps = abc\n"
      "no equals sign\n"
      "latency_ms=12\n"
      "  bandwidth_kbps =  4800  \n"
      "active_sessions=2\n"
      "active_sessions=3\n"
      "latency_ms=99999999999999999999\n"
      "codec=h264\n"
      "connected_since=2026-12-14T10:30:00.25Z\n"
      "\xff\xfe=1\n" +
          std::string(100000, 'x'),
      s);
  // "fps = abc" leaves fps at 0, and the later active_sessions wins with 3. The overflowing
  // latency keeps 12. The codec key and the non-ASCII key are ignored, and the final
  // 100000-character line, which has no '=', is skipped.
  EXPECT_EQ(s.fps, 0);
  EXPECT_EQ(s.latencyMs, 12);
  EXPECT_EQ(s.bandwidthKbps, 4800);
  EXPECT_EQ(s.activeSessions, 3);
  EXPECT_EQ(timefmt::formatRFC3339Nano(s.connectedSince), "2026-12-14T10:30:00.25Z");
}

class StatsTest : public testing::Test {
 protected:
  // PATH is replaced for the fixture's lifetime with the temp bin directory first, so a stub
  // written there is the ode-client lookPath finds. Members initialise in declaration order, so
  // bin_ exists before path_ reads its path.
  tests::kit::TempDir bin_{"ode-bin"};
  tests::kit::ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  Manager manager_{{.clock = [] { return kNow; }}};

  // Writes an executable shell script named ode-client into bin_; owner_all gives the owner read,
  // write and execute.
  void stub(std::string_view script) {
    auto p = bin_.write("ode-client", "#!/bin/sh\n" + std::string(script));
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  std::string stats() { return platform::json::encode(toJson(manager_.GetStats(platform::Context::background(), "web"))); }
};

// No stub is written, so GetStats returns before reading its clock and connected_since stays the
// zero time.
TEST_F(StatsTest, WithoutTheClient) {
  EXPECT_EQ(stats(),
            R"({"latency_ms":0,"fps":0,"bandwidth_kbps":0,"connected_since":"0001-01-01T00:00:00Z","active_sessions":0,)"
            R"("ode_available":false,"warning":"ODE (Optimized Display Engine) not available — install ode-client for real metrics"})"
            "\n");
}

TEST_F(StatsTest, FromTheClientsKeyValueLines) {
  // The stub exits 3 unless its arguments are exactly the ones GetStats passes, so a changed
  // command line shows up as a failed query.
  stub("[ \"$*\" = 'stats --workload web --format kv' ] || exit 3\nprintf 'fps=30\\nlatency_ms=8\\nbandwidth_kbps=900\\nactive_sessions=2\\n'\n");
  EXPECT_EQ(stats(), R"({"latency_ms":8,"fps":30,"bandwidth_kbps":900,"connected_since":"2026-12-14T12:00:00Z",)"
                     R"("active_sessions":2,"ode_available":true})" "\n");
}

TEST_F(StatsTest, AFailingClientIsAWarning) {
  // The stub prints a valid line but exits 1. Its output is discarded, leaving the warning and the
  // current connected_since.
  stub("echo fps=30; exit 1\n");
  EXPECT_EQ(stats(), R"({"latency_ms":0,"fps":0,"bandwidth_kbps":0,"connected_since":"2026-12-14T12:00:00Z",)"
                     R"("active_sessions":0,"ode_available":true,"warning":"ODE installed but metrics query failed — )"
                     R"(workload may not have an active display session"})" "\n");
}

TEST(Thumbnail, IsTheFixedPNG) {
  const std::string_view png = thumbnailPNG();
  // Checks the byte count and the 8-byte PNG signature at the start.
  EXPECT_EQ(png.size(), 70u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace ostrel::display
