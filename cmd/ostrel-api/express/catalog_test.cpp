/*
 * Checks the catalog handler against a recording upstream server and a clock the test moves by
 * hand: each test builds a CatalogCache, calls handleCatalog through a response recorder, and then
 * looks at the status, the body and how many GETs reached /catalog.json. The cases cover the
 * 300-second lifetime and its boundary, failures that must not be cached, concurrent readers while
 * the body is replaced, the 10 MiB body limit, an empty URL, and an https upstream whose CA must
 * be handed in through the client options.
 */
#include "cmd/ostrel-api/express/catalog.hpp"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "platform/proc/proc.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/recording_server.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::express {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

// The exact bytes of the two failure replies, including the trailing newline the writer adds, so
// each one is compared with a single string equality.
constexpr std::string_view kUpstreamError =
    R"({"success":false,"error":{"code":"UPSTREAM_ERROR","message":"Failed to fetch catalog from upstream"}})"
    "\n";
constexpr std::string_view kReadError =
    R"({"success":false,"error":{"code":"READ_ERROR","message":"Failed to read catalog response"}})"
    "\n";

struct Answer {
  int status;
  std::string body;
};

class Catalog : public ::testing::Test {
 protected:
  tests::kit::RecordingServer upstream_;
  // A fixed starting time; tests move it forward with `+=`, and the cache sees it through the
  // lambda in cache().
  platform::TimePoint now_{std::chrono::seconds(1'800'000'000)};

  // Every cache built here reads now_ by reference, so a later `now_ += 299s` ages the stored body
  // without any sleeping.
  CatalogCache cache(std::string url) {
    return CatalogCache(std::move(url), [this] { return now_; });
  }
  static Answer get(const CatalogCache& c) {
    http::ResponseRecorder w;
    auto r = http::newRequest("GET", "/api/v1/catalog");
    c.handleCatalog(w, r);
    // Checked on every answer, a 200 and a 502 alike, so a passed-through body is also labelled
    // JSON.
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    return {w.code(), w.body()};
  }
  // Counts GETs the upstream actually received, which tells a served-from-memory answer apart from
  // a fresh fetch.
  std::size_t fetches() const { return upstream_.requestsTo("/catalog.json").size(); }
};

TEST_F(Catalog, OneFetchWithinTheLifetime) {
  upstream_.reply("GET", "/catalog.json", {.body = R"({"apps":[1]})"});
  const auto c = cache(upstream_.url() + "/catalog.json");
  EXPECT_EQ(get(c).body, R"({"apps":[1]})");
  // At 299 seconds the body is still fresh, so the new upstream reply set next is not fetched and
  // the count stays at 1.
  now_ += 299s;
  upstream_.reply("GET", "/catalog.json", {.body = R"({"apps":[2]})"});
  EXPECT_EQ(get(c).body, R"({"apps":[1]})");
  EXPECT_EQ(fetches(), 1u);
  now_ += 1s;  // exactly 300 seconds: stale
  EXPECT_EQ(get(c).body, R"({"apps":[2]})");
  EXPECT_EQ(fetches(), 2u);
  // The fetch sends no Accept header of its own.
  EXPECT_TRUE(upstream_.requestsTo("/catalog.json")[0].headers.get("Accept").empty());
}

TEST_F(Catalog, FailuresAreNeverCachedAndStaleBodiesNeverServed) {
  const struct {
    std::string name;
    tests::kit::CannedReply reply;
    int status;
    std::string_view want;
  } cases[] = {
      {"status 500, text body", {.status = 500, .body = "<html>oops</html>"}, 502, kUpstreamError},
      {"status 404", {.status = 404, .hugeBodyBytes = 1 << 20}, 502, kUpstreamError},
      {"dropped connection", {.closeWithoutAnswer = true}, 502, kUpstreamError},
      {"11 MiB body", {.hugeBodyBytes = 11u << 20}, 502, kReadError},
  };
  for (const auto& c : cases) {
    // Each case starts a new cache filled with "old", so a stale body is really there to be
    // wrongly served after the failure.
    upstream_.reply("GET", "/catalog.json", {.body = "old"});
    const auto cc = cache(upstream_.url() + "/catalog.json");
    ASSERT_EQ(get(cc).body, "old");
    now_ += 301s;  // the old body is stale now
    upstream_.reply("GET", "/catalog.json", c.reply);
    const Answer a = get(cc);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.want) << c.name;
    upstream_.reply("GET", "/catalog.json", {.body = "new"});
    // The very next request fetches again and gets "new", which shows the failed answer was not
    // stored.
    EXPECT_EQ(get(cc).body, "new") << c.name;  // the failure was not cached
  }
}

// Readers while the body goes stale and is replaced: each answer is one
// whole body, old or new.
TEST_F(Catalog, ConcurrentRequestsAcrossExpiry) {
  upstream_.reply("GET", "/catalog.json", {.body = "A"});
  // Atomic because the clock lambda is called from the four reader threads while the fifth thread
  // advances it.
  std::atomic<long long> seconds{1'800'000'000};
  const CatalogCache c(upstream_.url() + "/catalog.json",
                       [&seconds] { return platform::TimePoint(std::chrono::seconds(seconds.load())); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const Answer a = get(c);
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(a.body == "A" || a.body == "B") << a.body;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      // Each step moves 301 seconds, more than the lifetime, so every request after a step finds
      // the body stale and fetches.
      seconds += 301;
      // The upstream switches to "B" halfway through, so readers see "A" before the switch and
      // either whole body after it.
      if (i == 10) upstream_.reply("GET", "/catalog.json", {.body = "B"});
      std::this_thread::sleep_for(1ms);
    }
  });
  for (auto& th : threads) th.join();
  // 4 threads times 50 requests is 200 requests, and each request fetches at most once, so 200 is
  // the ceiling.
  EXPECT_LE(fetches(), 200u);
}

TEST_F(Catalog, BodyOfExactlyTheLimitIsServed) {
  // Exactly kMaxCatalogBody bytes: the limit is inclusive, unlike the 11 MiB case above, which
  // answers READ_ERROR.
  upstream_.reply("GET", "/catalog.json", {.hugeBodyBytes = kMaxCatalogBody});
  const auto c = cache(upstream_.url() + "/catalog.json");
  const Answer a = get(c);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.size(), kMaxCatalogBody);
}

TEST_F(Catalog, NoURLAnswersUpstreamError) {
  const auto c = cache("");
  const Answer a = get(c);
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, kUpstreamError);
}

// An https upstream (openssl s_server serving files) whose certificate is
// signed by a CA made for this test: the cache's client trusts it only when
// handed that CA.
TEST_F(Catalog, HttpsUpstreamWithAnInjectedCA) {
  tests::kit::TempDir dir;
  const auto sh = [&](const std::string& script) {
    auto r = platform::proc::run(platform::Context::background().withTimeout(30s), {"/bin/sh", "-c", script},
                                 {.dir = dir.path().string()});
    ASSERT_TRUE(r && !r->error()) << script << (r ? r->err : r.error().message());
  };
  sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
     "-subj /CN=catalog-test-ca -days 1 2>/dev/null");
  sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr -subj /CN=localhost "
     "2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && "
     "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 -extfile ext "
     "2>/dev/null");
  dir.write("catalog.json", R"({"apps":["tls"]})");
  const unsigned short port = tests::kit::freePort();
  const auto stop = platform::Context::background().withCancel();
  std::thread server([&] {
    // With -WWW, s_server serves files from its working directory, so the catalog.json written
    // above is the body returned.
    platform::proc::run(stop, {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                               "srv.pem", "-key", "srv.key", "-WWW"},
                        {.dir = dir.path().string()});
  });
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/catalog.json";
  auto options = CatalogCache::options();
  options.caPem = dir.read("ca.pem");
  const CatalogCache trusting(url, [this] { return now_; }, options);
  Answer a{};
  // Up to 100 tries 50 ms apart, about five seconds, because s_server starts in another thread and
  // nothing signals when it is listening.
  for (int i = 0; i < 100 && a.status != 200; ++i) {  // until s_server listens
    std::this_thread::sleep_for(50ms);
    a = get(trusting);
  }
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"apps":["tls"]})");
  // Built with the default options(), so no test CA is given and the TLS handshake fails.
  const CatalogCache systemCAs(url, [this] { return now_; });
  EXPECT_EQ(get(systemCAs).body, kUpstreamError);  // the test CA is not a system CA
  // Cancelling the context given to proc::run ends the s_server run, so the join below can return.
  stop.cancel();
  server.join();
}

}  // namespace
}  // namespace ostrel::app::express
