/*
 * Exercises the compliance Service against a ledger double or a recording server, with time driven
 * by a clock the test controls so that cache expiry and demonstration dates come out exact. The
 * ServiceTest fixture builds each Service and its LedgerClient over one clock that reads now_, so
 * advancing now_ moves both together. The tests cover the dashboard and its cache, the fallback to
 * demonstration data when the ledger fails or the context ends, alert ordering, image-list search,
 * sort and paging, the JSON of a page, ASCII folding, and the attestation and provenance views.
 */
#include "pkg/compliance/service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "pkg/compliance/demo.hpp"
#include "platform/timefmt/timefmt.hpp"
#include "tests/doubles/ledger/ledger_double.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::compliance {
namespace {

using namespace std::chrono_literals;
using tests::doubles::LedgerDouble;

// Fixed instant that every fixture clock starts from; demonstration data is dated from the clock,
// so its times can be asserted exactly.
const platform::TimePoint kNow = *platform::timefmt::parseRFC3339("2026-12-14T12:00:00Z");

// Compares times as RFC 3339 text so that mismatches print readably.
std::string rfc(const Time& t) { return t.rfc3339(); }

class ServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<Service> over(const std::string& url) {
    // Service and client share this one clock, which captures this, so the fixture must outlive
    // every Service that over() returns.
    platform::Clock clock = [this] { return now_; };
    return std::make_unique<Service>(std::make_unique<LedgerClient>(LedgerSettings{.baseURL = url}, clock), clock);
  }

  // Tests advance this between calls; it starts at kNow in each test.
  platform::TimePoint now_ = kNow;
};

TEST_F(ServiceTest, DashboardFromTheFixture) {
  LedgerDouble ledger;
  auto svc = over(ledger.url());
  auto d = svc->GetDashboard(Context::background());
  ASSERT_TRUE(d);
  const ComplianceDashboard& dash = **d;
  EXPECT_FALSE(dash.IsDemo);
  EXPECT_EQ(dash.TotalImages, 4);
  // The percentages follow from the counts: 3 of 4 attested gives 75, and 2 of 4 with an SBOM
  // gives 50.
  EXPECT_EQ(dash.AttestedCount, 3);
  EXPECT_EQ(dash.AttestedPercent, 75);
  EXPECT_EQ(dash.WithSBOM, 2);
  EXPECT_EQ(dash.SBOMPercent, 50);
  EXPECT_EQ(dash.CVEs.Critical, 1);
  EXPECT_EQ(dash.CVEs.High, 6);
  EXPECT_EQ(dash.CVEs.Medium, 2);
  EXPECT_EQ(dash.CVEs.Low, 5);
  ASSERT_TRUE(dash.TopVulnerable);
  std::vector<std::string> order;
  // Flattens each entry to repository:trust:score so that order and content are checked in one
  // assertion.
  for (const auto& v : *dash.TopVulnerable) order.push_back(v.Repository + ":" + v.TrustLevel + ":" + fmt::format("{}", v.Score));
  // Pins the ranking exactly, including where the two entries scoring 65 fall relative to the one
  // scoring 60.
  EXPECT_EQ(order, (std::vector<std::string>{"worker:blocked:65", "api:attested:60", "batch:unverified:65",
                                             "web:verified:100"}));
  ASSERT_TRUE(dash.RecentAlerts);
  std::vector<std::string> alerts;
  for (const auto& a : *dash.RecentAlerts) alerts.push_back(a.ID + "@" + rfc(a.Timestamp));
  // Newest first; each id joins the alert kind and the digest.
  EXPECT_EQ(alerts, (std::vector<std::string>{"noatt-sha256:ddddd@2026-01-06T00:00:00Z",
                                              "cve-sha256:ccccc@2026-01-05T00:00:00Z",
                                              "nosbom-sha256:ccccc@2026-01-04T00:00:00Z",
                                              "nosbom-sha256:bbbbb@2026-01-02T00:00:00Z"}));
  EXPECT_EQ((*dash.RecentAlerts)[1].Message, "1 critical CVE(s) found in worker:3.1");
  EXPECT_EQ((*dash.RecentAlerts)[1].Image, "worker:3.1");
  // LastRefreshed is the injected clock's reading.
  EXPECT_EQ(rfc(dash.LastRefreshed), "2026-12-14T12:00:00Z");
}

TEST_F(ServiceTest, DashboardIsCachedThirtySecondsAndShared) {
  LedgerDouble ledger;
  auto svc = over(ledger.url());
  auto first = svc->GetDashboard(Context::background());
  // At 29 s the cached pointer comes back and the ledger has seen only one manifest request.
  now_ += 29s;
  auto second = svc->GetDashboard(Context::background());
  EXPECT_EQ(first->get(), second->get());  // the same shared value
  EXPECT_EQ(ledger.server().requestsTo("/api/v1/manifests").size(), 1u);
  // At exactly 30 s the entry is stale and is rebuilt, so an entry is fresh only while it is
  // younger than 30 seconds.
  now_ += 1s;
  auto third = svc->GetDashboard(Context::background());
  EXPECT_NE(first->get(), third->get());
  EXPECT_EQ(ledger.server().requestsTo("/api/v1/manifests").size(), 2u);
}

TEST_F(ServiceTest, LedgerDownGivesTheDemoDashboardUncached) {
  // Both a 404 and a 500 from the ledger take the fallback path.
  for (auto mode : {LedgerDouble::Mode::notFound, LedgerDouble::Mode::serverError}) {
    LedgerDouble ledger(mode);
    auto svc = over(ledger.url());
    tests::kit::LogCapture log;
    // Two calls in a row: demonstration data is not cached, so each call reads the ledger again,
    // which gives two manifest requests.
    for (int i = 0; i < 2; ++i) {
      auto d = svc->GetDashboard(Context::background());
      ASSERT_TRUE(d);
      EXPECT_TRUE((*d)->IsDemo);
      EXPECT_EQ((*d)->TotalImages, 47);
      EXPECT_EQ((*d)->RecentAlerts->size(), 8u);
      // The newest demonstration alert is dated two hours before the clock's reading.
      EXPECT_EQ(rfc((*d)->RecentAlerts->front().Timestamp), "2026-12-14T10:00:00Z");
    }
    EXPECT_EQ(ledger.server().requestsTo("/api/v1/manifests").size(), 2u);
    // The logged cause carries the "fetch manifests:" prefix that buildDashboard puts around the
    // ledger's error.
    EXPECT_NE(log.text().find("Compliance dashboard: ledger unavailable (fetch manifests: ledger returned "),
              std::string::npos)
        << log.text();
  }
}

TEST_F(ServiceTest, FailedSideListsCountAsEmpty) {
  tests::kit::RecordingServer ledger;
  ledger.replyJson("GET", "/api/v1/manifests", 200, R"([{"digest":"sha256:0123456789abcdef","repository":"r","tag":"t"}])");
  // Attestations and SBOMs have no route, so only the vulnerabilities list fails with a real body.
  ledger.reply("GET", "/api/v1/vulnerabilities", {.status = 500, .body = "boom\nforged"});
  tests::kit::LogCapture log;
  auto d = over(ledger.url())->GetDashboard(Context::background());
  ASSERT_TRUE(d);
  EXPECT_FALSE((*d)->IsDemo);
  EXPECT_EQ((*d)->AttestedCount, 0);
  // An unrouted list is logged as a 404 with an empty body, and the dashboard is still built from
  // the manifests.
  EXPECT_NE(log.text().find("Compliance: attestations unavailable: ledger returned 404: \n"), std::string::npos);
  // The ledger's error text cannot start a line of its own.
  EXPECT_NE(log.text().find("Compliance: vulnerabilities unavailable: ledger returned 500: boom\\nforged\n"),
            std::string::npos)
      << log.text();
}

TEST_F(ServiceTest, AnEndedRequestEndsTheLedgerReadsAndCachesNothing) {
  // Which lists the ledger never answers (within the test).
  const std::vector<std::vector<std::string>> stalls = {
      {"/api/v1/manifests"},
      {"/api/v1/attestations", "/api/v1/vulnerabilities", "/api/v1/sboms"},
  };
  // Each stall case runs with both an expiring context and an already cancelled one.
  for (const auto& stalled : stalls) {
    SCOPED_TRACE(stalled.front());
    tests::kit::RecordingServer ledger;
    // Manifests always answer, so in the second case even a complete manifest read must not yield
    // a real dashboard once the context has ended.
    ledger.replyJson("GET", "/api/v1/manifests", 200, R"([{"digest":"sha256:0123456789abcdef","repository":"r"}])");
    // A 60 s delay is longer than every deadline here, so only the context can end these reads.
    for (const auto& path : stalled) ledger.reply("GET", path, {.body = "[]", .delay = 60s});
    auto svc = over(ledger.url());
    const Context cancelled = Context::background().withCancel();
    // Cancelled before use, so every read sees an ended context from the start.
    cancelled.cancel();
    // The 300 ms timeout ends while the stalled read is in flight.
    for (const Context& ctx : {Context::background().withTimeout(300ms), cancelled}) {
      const auto start = std::chrono::steady_clock::now();
      auto d = svc->GetDashboard(ctx);
      ASSERT_TRUE(d);
      EXPECT_TRUE((*d)->IsDemo);  // neither a partial read nor an earlier one is served
      // The 10 s bound is well under both the 60 s delay and the 15 s per-read limit, so passing
      // shows that the context ended the read.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
  }
}

TEST(ServiceConcurrency, ViewsShareTheCacheAcrossThreads) {
  LedgerDouble ledger;
  std::atomic<std::int64_t> ticks{0};
  // The clock reads an atomic, so the advancing thread and the readers share the tick without a
  // data race.
  platform::Clock clock = [&ticks] { return kNow + std::chrono::seconds(ticks.load()); };
  Service svc(std::make_unique<LedgerClient>(LedgerSettings{.baseURL = ledger.url()}, clock), clock);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0 && i % 10 == 0) ticks += 31;  // entries expire while others read them
        auto d = svc.GetDashboard(Context::background());
        // Odd threads sort by score and even threads by tag; the search matches all four fixture
        // rows, as Total 4 confirms, and perPage 2 keeps two of them.
        auto page = svc.GetImages(Context::background(), 1, 2, t % 2 ? "score" : "tag", "desc", "example");
        // Wrong counts are tallied across threads and checked after the join.
        if (!d || (*d)->TotalImages != 4 || !page || page->Images->size() != 2 || page->Total != 4) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(GenerateAlerts, ZeroTimesLastThenDatedBackByPosition) {
  // Twelve manifests without dates, attestations or SBOMs: 24 alerts, 10 kept.
  std::vector<ledgerManifest> manifests;
  // Two-digit digests from sha256:00 to sha256:11; each manifest yields two alerts, one for no
  // attestation and one for no SBOM.
  for (int i = 0; i < 12; ++i) manifests.push_back({.digest = fmt::format("sha256:{:02}", i), .repository = "r", .tag = "t"});
  // Only manifest 5 has a creation time, so its two alerts are the only dated ones and sort first.
  manifests[5].created_at = Time(kNow - 1000h);
  auto alerts = generateAlerts(manifests, {}, kNow);
  ASSERT_TRUE(alerts);
  ASSERT_EQ(alerts->size(), 10u);
  EXPECT_EQ((*alerts)[0].Digest, "sha256:05");  // the only dated ones first
  EXPECT_EQ((*alerts)[1].Digest, "sha256:05");
  EXPECT_EQ(rfc((*alerts)[1].Timestamp), rfc(Time(kNow - 1000h)));
  // Positions 2 to 9 had zero times and are dated back by their position, so the alert at index 4
  // gets kNow minus 4 hours.
  for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(rfc((*alerts)[i].Timestamp), rfc(Time(kNow - std::chrono::hours(i))));
  // No manifests means no alerts: the result is nullopt, not an empty vector.
  EXPECT_EQ(generateAlerts({}, {}, kNow), std::nullopt);
}

TEST_F(ServiceTest, ImagesFromTheFixture) {
  LedgerDouble ledger;
  // Empty sort, direction and search give ascending repository order with no filtering.
  auto page = over(ledger.url())->GetImages(Context::background(), 1, 25, "", "", "");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->IsDemo);
  ASSERT_TRUE(page->Images);
  ASSERT_EQ(page->Images->size(), 4u);
  std::vector<std::string> repos;
  for (const auto* r : *page->Images) repos.push_back(r->Repository);
  EXPECT_EQ(repos, (std::vector<std::string>{"api", "batch", "web", "worker"}));  // by repository
  const ImageCompliance& batch = *page->Images->at(1);
  EXPECT_EQ(batch.HighCVEs, 1);
  EXPECT_EQ(batch.TrustLevel, "unverified");
  EXPECT_EQ(rfc(batch.LastScanned), "2026-01-06T00:00:00Z");  // the scan is undated: the manifest's time
  EXPECT_EQ(rfc(page->Images->at(2)->LastScanned), "2026-01-01T00:00:00Z");  // web: no scan
  EXPECT_EQ(rfc(page->Images->at(3)->LastScanned), "2026-01-05T00:00:00Z");  // worker: its scan
}

TEST_F(ServiceTest, ImageListCacheServesOnlyRows) {
  tests::kit::RecordingServer ledger;
  // A valid but empty manifest list.
  ledger.replyJson("GET", "/api/v1/manifests", 200, "[]");
  auto svc = over(ledger.url());
  svc->GetImages(Context::background(), 1, 25, "", "", "");
  svc->GetImages(Context::background(), 1, 25, "", "", "");
  EXPECT_EQ(ledger.requestsTo("/api/v1/manifests").size(), 2u);  // an empty list is not served from the cache

  LedgerDouble fixture;
  auto cached = over(fixture.url());
  auto a = cached->GetImages(Context::background(), 1, 25, "", "", "");
  // A different direction still cuts its page from the same cached list; sorting happens per
  // request without copying rows.
  auto b = cached->GetImages(Context::background(), 1, 25, "", "desc", "");
  EXPECT_EQ(a->list.get(), b->list.get());  // pages over the same shared list
  EXPECT_EQ(fixture.server().requestsTo("/api/v1/manifests").size(), 1u);
  EXPECT_EQ(a->list->rows.front().Repository, "web");  // the shared rows keep the ledger's order
}

TEST_F(ServiceTest, DemoRowsSearchedSortedAndPaged) {
  // The manifest request cannot connect, so every case runs over the demonstration rows.
  const std::string closed = tests::doubles::closedLedgerURL();
  auto svc = over(closed);
  tests::kit::LogCapture log;
  struct Case {
    const char* name;
    std::int64_t page, perPage;
    const char *sort, *dir, *search;
    std::vector<std::string> want;  // repositories; {"null"} for no rows
    // The expected normalized values follow the defaults: a page below 1 becomes 1 and a perPage
    // below 1 becomes 25.
    std::int64_t total, totalPages, normPage, normPerPage;
  } cases[] = {
      {"search folds capitals", 1, 25, "", "", "NGINX", {"nginx", "nginx-proxy"}, 2, 1, 1, 25},
      {"digest prefix in capitals", 1, 25, "", "", "SHA256:A1B2", {"postgres"}, 1, 1, 1, 25},
      {"registry matches all", 1, 3, "", "", "registry.EXAMPLE", {"alpine", "builder-image", "caddy"}, 12, 4, 1, 3},
      {"score desc", 1, 2, "score", "desc", "nginx", {"nginx", "nginx-proxy"}, 2, 1, 1, 2},
      {"DESC sorts ascending", 1, 25, "score", "DESC", "nginx", {"nginx-proxy", "nginx"}, 2, 1, 1, 25},
      {"critical desc", 1, 1, "critical", "desc", "", {"nginx-proxy"}, 12, 12, 1, 1},
      {"scanned is oldest first", 1, 1, "scanned", "", "", {"traefik"}, 12, 12, 1, 1},
      {"tag bytewise", 1, 1, "tag", "", "", {"nginx"}, 12, 12, 1, 1},  // "1.27-alpine" before "11.0.0"
      {"unknown field sorts by repository", 1, 2, "size", "", "", {"alpine", "builder-image"}, 12, 6, 1, 2},
      {"page 3 of 5", 3, 5, "", "", "", {"redis", "traefik"}, 12, 3, 3, 5},
      {"past the end", 4, 5, "", "", "", {}, 12, 3, 4, 5},
      {"offset past 64 bits", INT64_MAX, 100, "", "", "", {}, 12, 1, INT64_MAX, 100},
      {"defaults below one", 0, -3, "", "", "", {"alpine", "builder-image", "caddy", "custom-app", "grafana", "nginx",
                                                  "nginx-proxy", "node", "postgres", "python", "redis", "traefik"},
       12, 1, 1, 25},
      {"no match", 1, 25, "", "", "nothing-like-this", {"null"}, 0, 0, 1, 25},
  };
  // Traced: 12 rows at 3 per page give 4 pages; page 3 of 5 skips 10 rows and keeps the last two;
  // page 4 starts at row 15 and yields a present but empty list, while a failed search yields
  // none; INT64_MAX times 100 overflows 64 bits yet still gives an empty page; "DESC" does not
  // match "desc" exactly, so it sorts ascending.
  for (const auto& c : cases) {
    auto page = svc->GetImages(Context::background(), c.page, c.perPage, c.sort, c.dir, c.search);
    ASSERT_TRUE(page) << c.name;
    EXPECT_TRUE(page->IsDemo) << c.name;
    std::vector<std::string> got;
    // An absent Images is recorded as "null" to tell it apart from an empty page.
    if (!page->Images) got.push_back("null");
    else for (const auto* r : *page->Images) got.push_back(r->Repository);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(page->Total, c.total) << c.name;
    EXPECT_EQ(page->TotalPages, c.totalPages) << c.name;
    EXPECT_EQ(page->Page, c.normPage) << c.name;
    EXPECT_EQ(page->PerPage, c.normPerPage) << c.name;
  }
  // The fallback's log names the request failure under the fetch manifests cause.
  EXPECT_NE(log.text().find("Compliance images: ledger unavailable (fetch manifests: ledger request failed: "),
            std::string::npos);
}

TEST(ImageListJSON, WrittenLikeTheEncoderWouldWriteIt) {
  auto encoded = [](const ImageListResponse& page) {
    std::string out;
    appendJSON(out, page);
    return out;
  };
  // With no Images at all, the list is written as null.
  ImageListResponse none{.Page = 1, .PerPage = 25};
  EXPECT_EQ(encoded(none), R"({"images":null,"total":0,"page":1,"perPage":25,"totalPages":0,"isDemo":false})");
  // A present but empty list is written as [], as for a page past the end.
  ImageListResponse past{.Images = std::vector<const ImageCompliance*>{}, .Total = 3, .Page = 9, .PerPage = 1,
                         .TotalPages = 3, .IsDemo = true};
  EXPECT_EQ(encoded(past), R"({"images":[],"total":3,"page":9,"perPage":1,"totalPages":3,"isDemo":true})");

  // A row with text to escape, a fraction and a time: the same bytes as the record encoder's.
  const ImageCompliance rows[] = {
      {"sha256:<a>", "r\"e\n", "x&y", "t\u2028", true, "verified", false, -1, 2, 3, INT64_MAX, 87.25,
       Time(kNow + 500ms)},
      {},
  };
  // Rows are held by pointer, as a real page points into the shared list; the second row is
  // default-constructed.
  ImageListResponse two{.Images = std::vector<const ImageCompliance*>{&rows[0], &rows[1]}, .Total = 2, .Page = 1,
                        .PerPage = 25, .TotalPages = 1};
  // The expected bytes come from the general record encoder, so appendJSON must match it exactly,
  // escaping and number format included.
  const std::string want = "{\"images\":[" + platform::json::encode(ledger::types::toJson(rows[0])) + "," +
                           platform::json::encode(ledger::types::toJson(rows[1])) + "]," +
                           R"("total":2,"page":1,"perPage":25,"totalPages":1,"isDemo":false})";
  std::string wantNoBreaks = want;
  std::erase(wantNoBreaks, '\n');  // encode() ends each value with a line break
  EXPECT_EQ(encoded(two), wantNoBreaks);
}

TEST(ContainsInsensitive, FoldsASCIIOnly) {
  struct Case {
    std::string_view haystack, needle;
    bool want;
  } cases[] = {
      {"nginx-proxy", "NGINX", true}, {"abc", "", true},        {"", "", true},         {"ab", "abc", false},
      {"ÄBC", "äbc", false},          {"xÄbc", "Äb", true},     {"Straße", "STRASSE", false},
      {"a@b", "A`B", false},  // '@' and '`' are one apart from 'A' and 'a', not letters
  };
  // The non-ASCII cases pass only on exact byte matches: Ä and ä have different UTF-8 bytes, and ß
  // is never expanded.
  for (const auto& c : cases) EXPECT_EQ(containsInsensitive(c.haystack, c.needle), c.want) << c.haystack << "/" << c.needle;
}

TEST_F(ServiceTest, AttestationFromTheLedgerOrTheDemo) {
  LedgerDouble ledger;
  auto view = over(ledger.url())->GetAttestation(Context::background(), std::string(LedgerDouble::kWeb));
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->IsDemo);
  EXPECT_EQ(platform::json::encode(view->Result),
            R"({"digest":"att-1","type":"https://slsa.dev/provenance/v1","signer":"ci@example.com",)"
            R"("timestamp":"2026-01-01T12:00:00Z","verified":true,"sections":null,"metadata":{"signer_identity":)"
            R"("ci@example.com","subject_digest":"sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("trust_level":"production"}})" "\n");
  ASSERT_EQ(ledger.server().requestsTo("/v1/attestations").size(), 1u);
  // One record at offset 0, with the digest percent-encoded (the colon as %3A) and the keys in
  // ascending order.
  EXPECT_EQ(ledger.server().requestsTo("/v1/attestations")[0].query,
            "limit=1&manifest_digest=sha256%3Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa&offset=0");

  tests::kit::RecordingServer nullEntry;
  // A list holding a single null is a real answer: the view is not a demonstration, and its Result
  // is JSON null.
  nullEntry.replyJson("GET", "/v1/attestations", 200, "[null]");
  auto none = over(nullEntry.url())->GetAttestation(Context::background(), "sha256:x");
  EXPECT_FALSE(none->IsDemo);
  EXPECT_TRUE(none->Result.is_null());

  for (auto mode : {LedgerDouble::Mode::notFound, LedgerDouble::Mode::null}) {  // null: an empty list
    LedgerDouble down(mode);
    auto demo = over(down.url())->GetAttestation(Context::background(), "sha256:0123456789abcdef0123");
    ASSERT_TRUE(demo);
    EXPECT_TRUE(demo->IsDemo);
    ASSERT_EQ(demo->Result["sections"].size(), 13u);
    // The demonstration detail shows only the digest's first 16 bytes.
    EXPECT_EQ(demo->Result["sections"][0]["detail"], "Image digest: sha256:012345678");
    EXPECT_EQ(demo->Result["sections"][12]["id"], "13");
    // The demonstration attestation is dated two days before the clock and expires one year after
    // it.
    EXPECT_EQ(demo->Result["timestamp"], "2026-12-12T12:00:00Z");
    EXPECT_EQ(demo->Result["expires_at"], "2027-12-14T12:00:00Z");
  }
}

TEST(ProvenanceStar, NodesPerKeyAndDeployment) {
  // One known key, a two-element deployments array, and an unknown key that adds no node.
  auto doc = *ledger::types::decodeJSON<std::map<std::string, Value>>(
      R"({"attestation":"signed","deployments":[{"cluster":"eu"},7],"other":1})");
  auto g = buildProvenanceGraph("sha256:0123456789abcdef99", doc);
  // Node ids use the digest's first 16 bytes; a non-object deployment is wrapped as metadata raw;
  // deployment labels count from 1 while ids count from 0.
  EXPECT_EQ(platform::json::encode(ledger::types::toJson(g)),
            R"({"nodes":[{"id":"img-sha256:012345678","type":"image","label":"Image sha256:012345678",)"
            R"("metadata":{"digest":"sha256:0123456789abcdef99"}},)"
            R"({"id":"att-sha256:012345678","type":"attestation","label":"Attestation","metadata":{"raw":"signed"}},)"
            R"({"id":"deploy-sha256:012345678-0","type":"deployment","label":"Deployment 1","metadata":{"cluster":"eu"}},)"
            R"({"id":"deploy-sha256:012345678-1","type":"deployment","label":"Deployment 2","metadata":{"raw":7}}],)"
            R"("edges":[{"source":"img-sha256:012345678","target":"att-sha256:012345678","label":"attested_by"},)"
            R"({"source":"img-sha256:012345678","target":"deploy-sha256:012345678-0","label":"deployed_to"},)"
            R"({"source":"img-sha256:012345678","target":"deploy-sha256:012345678-1","label":"deployed_to"}],)"
            R"("isDemo":false})" "\n");

  auto bare = buildProvenanceGraph("sha256:ab", {{"deployments", Value("none")}, {"sbom", Value(nullptr)}});
  EXPECT_EQ(bare.Nodes->size(), 2u);  // a null sbom still counts; a deployments text adds nothing
  // An empty document gives only the image node, so Edges never receives an entry and stays
  // absent.
  auto empty = buildProvenanceGraph("sha256:ab", {});
  EXPECT_EQ(empty.Nodes->size(), 1u);
  EXPECT_FALSE(empty.Edges);
}

TEST_F(ServiceTest, ProvenanceDocumentOrTheDemoStar) {
  LedgerDouble ledger;
  auto svc = over(ledger.url());
  // A digest holding query, space and percent characters tests path escaping.
  auto g = svc->GetProvenance(Context::background(), "sha256:a?c d%");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->IsDemo);
  EXPECT_EQ(g->Nodes->size(), 4u);  // image, attestation, SBOM, one deployment
  svc->GetProvenance(Context::background(), "sha256:a/b");
  auto reqs = ledger.server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Each digest stays inside one path segment.
  EXPECT_EQ(reqs[0].target, "/api/v1/provenance/sha256:a%3Fc%20d%25");
  EXPECT_EQ(reqs[1].target, "/api/v1/provenance/sha256:a%2Fb");

  // Over a closed ledger the demonstration star is returned, with five nodes and four edges.
  auto demo = over(tests::doubles::closedLedgerURL())->GetProvenance(Context::background(), "sha256:ab");
  ASSERT_TRUE(demo);
  EXPECT_TRUE(demo->IsDemo);
  EXPECT_EQ(demo->Nodes->size(), 5u);
  EXPECT_EQ(demo->Edges->size(), 4u);
  // The demonstration scan node is dated one day before the clock.
  EXPECT_EQ((*demo->Nodes)[3].Metadata["scan_date"], "2026-12-13T12:00:00Z");
}

}  // namespace
}  // namespace ostrel::compliance
