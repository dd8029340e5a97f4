/*
 * Tests LedgerClient against a recording HTTP server. It covers which settings names are read, the
 * paths of plain reads and their missing Authorization header, and segment escaping. It also
 * covers status and decode errors, verbatim base URL concatenation, the 15 s limit, the keyed
 * attestation read with its adaptation, and the graph reads. The cache test drives the client's
 * clock from an atomic counter, so entry ages are exact.
 */
#include "pkg/compliance/client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/kit/recording_server.hpp"

namespace ostrel::compliance {
namespace {

using namespace std::chrono_literals;
using platform::settings::Values;

// Each test gets its own server and a client with key "k3y" pointed at it, so keyed requests can
// be checked for "Bearer k3y".
class LedgerClientTest : public ::testing::Test {
 protected:
  tests::kit::RecordingServer ledger_;
  LedgerClient client_{LedgerSettings{.baseURL = ledger_.url(), .apiKey = "k3y"}};
};

TEST(LedgerSettingsRead, OnlyLedgerNamesVerbatimWithLoopbackDefault) {
  // An empty LEDGER_URL falls back to the default, and TESSARYLEDGER_* names are ignored. A set
  // value keeps its spaces and trailing slash.
  struct Case {
    Values values;
    std::string url, key;
  } cases[] = {
      {{}, "http://localhost:8083", ""},
      {{{"LEDGER_URL", ""}}, "http://localhost:8083", ""},
      {{{"TESSARYLEDGER_URL", "http://other:1"}, {"TESSARYLEDGER_API_KEY", "t"}}, "http://localhost:8083", ""},
      {{{"LEDGER_URL", " http://l:9/ "}, {"LEDGER_API_KEY", "k"}}, " http://l:9/ ", "k"},
  };
  for (const auto& c : cases) {
    auto s = LedgerSettings::read(c.values);
    EXPECT_EQ(s.baseURL, c.url);
    EXPECT_EQ(s.apiKey, c.key);
  }
}

TEST_F(LedgerClientTest, PlainReadsAreUnauthenticatedAtTheirPaths) {
  // The extra "x" field does not stop the decode.
  ledger_.replyJson("GET", "/api/v1/manifests", 200,
                    R"([{"digest":"sha256:aa","Registry":"r","repository":"app","tag":"1","created_at":"2026-01-31T09:15:00Z","x":1}])");
  ledger_.replyJson("GET", "/api/v1/attestations", 200, "null");
  ledger_.replyJson("GET", "/api/v1/vulnerabilities", 200,
                    R"([{"digest":"sha256:aa","summary":{"critical":2,"low":-1}}])");
  ledger_.replyJson("GET", "/api/v1/sboms", 200, R"([{"digest":"sha256:aa","packages":12}])");

  auto manifests = client_.fetchManifests(Context::background());
  ASSERT_TRUE(manifests) << manifests.error().message();
  ASSERT_EQ(manifests->size(), 1u);
  EXPECT_EQ((*manifests)[0].registry, "r");  // matched in any letter case
  EXPECT_EQ((*manifests)[0].created_at.rfc3339(), "2026-01-31T09:15:00Z");
  auto attestations = client_.fetchAttestations(Context::background());
  ASSERT_TRUE(attestations);
  EXPECT_TRUE(attestations->empty());  // null is an empty list
  auto vulns = client_.fetchAllVulnerabilities(Context::background());
  ASSERT_TRUE(vulns);
  EXPECT_EQ(vulns->at(0).summary.critical, 2);
  // A negative count is kept as given.
  EXPECT_EQ(vulns->at(0).summary.low, -1);
  auto sboms = client_.fetchSBOMs(Context::background());
  ASSERT_TRUE(sboms);
  EXPECT_EQ(sboms->at(0).packages, 12);

  // Every recorded request, one per read, is a GET without an Authorization header.
  for (const auto& r : ledger_.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_FALSE(r.headers.has("Authorization")) << r.target;
  }
}

TEST_F(LedgerClientTest, ReferenceIsOneEscapedPathSegment) {
  struct Case {
    std::string digest, target;
  } cases[] = {
      {"sha256:ab", "/api/v1/provenance/sha256:ab"},
      {"a/b?c#d", "/api/v1/provenance/a%2Fb%3Fc%23d"},
      {"50% off me", "/api/v1/provenance/50%25%20off%20me"},
      {"caf\xc3\xa9\nx", "/api/v1/provenance/caf%C3%A9%0Ax"},
      {"..", "/api/v1/provenance/%2E%2E"},
      {".", "/api/v1/provenance/%2E"},
  };
  for (const auto& c : cases) {
    ledger_.clearRequests();
    // The recorded target, not the reply lookup, is what shows the escaping. Even "." and ".." are
    // escaped as %2E, so no path step remains.
    ledger_.replyJson("GET", "/api/v1/provenance/" + c.digest, 200, R"({"digest":"d","n":1})");
    auto doc = client_.fetchProvenance(Context::background(), c.digest);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->at("n"), 1);
    ASSERT_EQ(ledger_.count(), 1u);
    EXPECT_EQ(ledger_.requests()[0].target, c.target);
  }
}

TEST_F(LedgerClientTest, OnlyStatus200IsSuccessAndErrorsCarryTheirTexts) {
  // 4,096 'e' followed by "TAIL": only the 'e's may appear, which shows the cut at
  // kMaxLedgerErrorText.
  const std::string longBody = std::string(4096, 'e') + "TAIL";
  struct Case {
    tests::kit::CannedReply reply;
    std::string error;
  } cases[] = {
      {{.status = 201, .body = "[]"}, "ledger returned 201: []"},
      {{.status = 204}, "ledger returned 204: "},
      {{.status = 404, .body = longBody}, "ledger returned 404: " + std::string(4096, 'e')},
      {{.status = 500, .hugeBodyBytes = 2 * kMaxLedgerBody}, "ledger returned 500: " + std::string(4096, 'x')},
      {{.status = 200, .body = "not json"}, "failed to decode ledger response: "},
      {{.status = 200, .body = R"([{"digest":5}])"}, "failed to decode ledger response: "},
      {{.status = 200, .body = R"({"digest":"x"})"}, "failed to decode ledger response: "},
      {{.status = 200, .hugeBodyBytes = kMaxLedgerBody + 1}, "failed to decode ledger response: "},
      {{.closeWithoutAnswer = true}, "ledger request failed: "},
  };
  // A 200 body one byte over 10 MiB is cut by the client and then fails to decode. A 500 twice
  // that size still reports only 4,096 bytes.
  for (const auto& c : cases) {
    ledger_.reply("GET", "/api/v1/manifests", c.reply);
    auto r = client_.fetchManifests(Context::background());
    ASSERT_FALSE(r) << c.error;
    // Messages ending in ": " are followed by a cause of their own, so only their prefix is
    // compared; the others must match whole.
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST_F(LedgerClientTest, BaseURLIsConcatenatedVerbatim) {
  LedgerClient slash(LedgerSettings{.baseURL = ledger_.url() + "/"});
  // The extra slash survives, so the request target is "//api/v1/sboms".
  ledger_.replyJson("GET", "//api/v1/sboms", 200, "[]");
  EXPECT_TRUE(slash.fetchSBOMs(Context::background()));
  ASSERT_EQ(ledger_.count(), 1u);
  EXPECT_EQ(ledger_.requests()[0].target, "//api/v1/sboms");
}

TEST_F(LedgerClientTest, SlowLedgerEndsAfterFifteenSeconds) {
  ledger_.reply("GET", "/api/v1/sboms", {.body = "[]", .delay = 20s});
  const auto start = std::chrono::steady_clock::now();
  auto r = client_.fetchSBOMs(Context::background());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("ledger request failed: ", 0), 0u) << r.error().message();
  // The 20 s delay outlasts the 15 s timeout; the 14 to 18 s window allows for timing slack.
  EXPECT_GE(took, 14s);
  EXPECT_LT(took, 18s);
}

TEST_F(LedgerClientTest, AttestationThroughTheKeyedClient) {
  struct Case {
    std::string body;
    std::optional<bool> verified;  // none: no attestation
    std::string error;
  } cases[] = {
      {R"([{"digest":"att1","predicate_type":"p","subject_digest":"s","signer_identity":"me","trust_level":"dev","created_at":"2026-01-31T09:15:00Z"}])",
       false, ""},
      {R"([{"digest":"att1","trust_level":""}])", false, ""},
      {R"([{"digest":"att1","trust_level":"DEV"}])", true, ""},
      {R"([null,{"digest":"att2","trust_level":"prod"}])", std::nullopt, ""},
      {"[]", std::nullopt, "ledger: no attestation found for sha256:a/b"},
  };
  // With a null first entry the result is none even though "att2" follows, since only the front
  // entry is looked at. "DEV" counts as verified because the check is case-sensitive.
  for (const auto& c : cases) {
    ledger_.clearRequests();
    // The keyed client reads /v1/attestations, not the /api/v1 paths of the plain reads.
    ledger_.replyJson("GET", "/v1/attestations", 200, c.body);
    auto r = client_.fetchAttestation(Context::background(), "sha256:a/b");
    ASSERT_EQ(ledger_.count(), 1u);
    const auto req = ledger_.requests()[0];
    EXPECT_EQ(req.headers.get("Authorization"), "Bearer k3y");
    // The digest is escaped in the query, ':' as %3A and '/' as %2F, beside a limit of 1 and an
    // offset of 0.
    EXPECT_EQ(req.query, "limit=1&manifest_digest=sha256%3Aa%2Fb&offset=0");
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->has_value(), c.verified.has_value()) << c.body;
    if (!c.verified) continue;
    EXPECT_EQ((*r)->digest, "att1");
    EXPECT_EQ((*r)->verified, *c.verified) << c.body;
  }

  // The whole adapted record as the attestation view writes it.
  auto adapted = adaptAttestation(ledger::types::Attestation{.digest = "d",
                                                             .predicate_type = "p",
                                                             .subject_digest = "s",
                                                             .signer_identity = "me",
                                                             .trust_level = "prod"});
  // An unset created_at encodes as the zero time 0001-01-01T00:00:00Z and sections as null, and
  // the metadata keys appear in sorted order.
  EXPECT_EQ(platform::json::encode(ledger::types::toJson(adapted)),
            R"({"digest":"d","type":"p","signer":"me","timestamp":"0001-01-01T00:00:00Z","verified":true,)"
            R"("sections":null,"metadata":{"signer_identity":"me","subject_digest":"s","trust_level":"prod"}})"
            "\n");
}

TEST_F(LedgerClientTest, GraphReadsPassTheLedgerAnswerOn) {
  ledger_.replyJson("GET", "/v1/provenance/graph/sha256:ab", 200, R"({"root_digest":"sha256:ab","nodes":[],"edges":[]})");
  auto g = client_.FetchProvenanceGraph(Context::background(), "sha256:ab");
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->root_digest, "sha256:ab");
  auto w = client_.FetchWorkloadProvenanceGraph(Context::background(), "web-1");
  // No reply is set for the workload path, and the test expects an error starting with "ledger:
  // HTTP 404".
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message().rfind("ledger: HTTP 404", 0), 0u) << w.error().message();
}

// A record with no empty(), so only the type and the age decide a hit.
struct Dashboard {
  int total = 0;
};

TEST(LedgerClientCache, FreshUntilThirtySecondsAndEmptyListsNeverServed) {
  std::atomic<platform::TimePoint::rep> now{0};
  // at sets the fake clock to t; the client reads it through the lambda below.
  const auto at = [&](std::chrono::microseconds t) { now = platform::TimePoint(t).time_since_epoch().count(); };
  // This test makes no reads, so the base URL is never requested.
  LedgerClient c(LedgerSettings{.baseURL = "http://127.0.0.1:1"},
                 [&] { return platform::TimePoint(platform::TimePoint::duration(now.load())); });

  EXPECT_EQ(c.cached<Dashboard>(CachedView::dashboard), nullptr);
  at(1000s);
  c.storeCached(CachedView::dashboard, std::make_shared<const Dashboard>(Dashboard{7}));
  // 29.999 s after the store, still under 30 s, so this is a hit.
  at(1000s + 29999ms);
  auto hit = c.cached<Dashboard>(CachedView::dashboard);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->total, 7);
  EXPECT_EQ(c.cached<std::vector<int>>(CachedView::dashboard), nullptr);  // another type is a miss
  // Exactly 30 s after the store; the age check is >=, so this is a miss.
  at(1030s);
  EXPECT_EQ(c.cached<Dashboard>(CachedView::dashboard), nullptr);

  // The image list: an empty list is stored but never served.
  c.storeCached(CachedView::images, std::make_shared<const std::vector<int>>());
  EXPECT_EQ(c.cached<std::vector<int>>(CachedView::images), nullptr);
  c.storeCached(CachedView::images, std::make_shared<const std::vector<int>>(std::vector<int>{1, 2}));
  auto images = c.cached<std::vector<int>>(CachedView::images);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->size(), 2u);
  // The dashboard entry is still stale; the images stores did not touch it.
  EXPECT_EQ(c.cached<Dashboard>(CachedView::dashboard), nullptr);  // the views are separate
}

}  // namespace
}  // namespace ostrel::compliance
