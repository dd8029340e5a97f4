// The compliance, provenance and export-control routes on the built binary,
// against the ledger double: golden dashboard and image page from the
// fixture (OSTREL_UPDATE_GOLDEN=1 rewrites them), demonstration data with the
// ledger down, the public side and the tier limit, a report through the
// jorvainer stub, and log lines that path values cannot forge.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "platform/json/json.hpp"
#include "tests/doubles/ledger/ledger_double.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using doubles::LedgerDouble;
using Env = std::vector<std::pair<std::string, std::string>>;
using Json = platform::json::Value;

// Sent only to the routes that need a key; public reads go without it.
const std::vector<std::pair<std::string, std::string>> kKey = {{"X-API-Key", "k1"}};

// A file that cannot be opened reads as "".
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ComplianceE2E : public ::testing::Test {
 protected:
  // The exit status after SIGTERM is not checked here.
  void TearDown() override {
    if (proc_) {
      proc_->signal(SIGTERM);
      proc_->waitExit(20s);
    }
  }
  // The ledger URL, its key and API key k1 are added after any caller variables such as PATH.
  void start(const std::string& ledgerURL, Env env = {}) {
    port_ = kit::freePort();
    env.push_back({"JORV_API_KEYS", "k1"});
    env.push_back({"LEDGER_URL", ledgerURL});
    env.push_back({"LEDGER_API_KEY", "ledger-key"});
    proc_ = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = std::move(env)});
    ASSERT_FALSE(proc_->start());
    ASSERT_FALSE(proc_->waitForPort(port_)) << proc_->stderrText();
  }
  kit::FetchResult call(const std::string& path, kit::FetchOptions options = {}) {
    return kit::fetch("http://127.0.0.1:" + std::to_string(port_) + path, options);
  }
  // A 200 JSON reply's decoded body.
  Json json(const std::string& path, kit::FetchOptions options = {}) {
    auto r = call(path, options);
    EXPECT_EQ(r.status, 200) << path << "\n" << r.body;
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json") << path;
    auto v = platform::json::decodeBody(r.body);
    return v ? *v : Json();
  }

  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(ComplianceE2E, FixtureGivesTheGoldenViews) {
  LedgerDouble ledger;
  start(ledger.url());
  // OSTREL_SOURCE_DIR must be set; getenv gives null otherwise.
  const fs::path goldenDir = fs::path(std::getenv("OSTREL_SOURCE_DIR")) / "tests/e2e/compliance_golden";
  // Any value, even empty, turns on rewriting.
  const bool update = std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr;
  struct Case {
    const char *golden, *path;
  } cases[] = {
      {"dashboard.json", "/api/v1/compliance/dashboard"},
      {"images.json", "/api/v1/compliance/images?sort=tag&dir=desc&per_page=3&search=EXAMPLE"},
  };
  for (const auto& c : cases) {
    auto r = call(c.path);
    EXPECT_EQ(r.status, 200) << r.body;
    // The refresh time differs on each run, so it is replaced with <time> before writing or
    // comparing.
    const std::string body =
        std::regex_replace(r.body, std::regex(R"("lastRefreshed":"[^"]*")"), R"("lastRefreshed":"<time>")");
    // The fresh body is written first, so an updating run compares it with itself and passes.
    if (update) std::ofstream(goldenDir / c.golden, std::ios::binary) << body;
    EXPECT_EQ(body, readFile(goldenDir / c.golden)) << c.golden;
  }
  // A second dashboard within 30 s comes from the cache.
  json("/api/v1/compliance/dashboard");
  // The dashboard and image views each read manifests once; the repeated dashboard adds none.
  EXPECT_EQ(ledger.server().requestsTo("/api/v1/manifests").size(), 2u);  // once per view

  auto graph = json("/api/v1/provenance/graph/" + std::string(LedgerDouble::kWeb));
  EXPECT_EQ(graph["result"]["isDemo"], false);
  EXPECT_EQ(graph["result"]["nodes"].size(), 4u);
  auto workload = json("/api/v1/provenance/workload/wl-web");
  EXPECT_EQ(workload["result"]["nodes"][0]["id"], "workload-wl-web");
  auto attestation = json("/api/v1/attestations/" + std::string(LedgerDouble::kWeb));
  EXPECT_EQ(attestation["isDemo"], false);
  EXPECT_EQ(attestation["result"]["verified"], true);

  // Plain reads carry no credentials; the client's reads carry the ledger key.
  for (const auto& req : ledger.server().requests()) {
    const bool clientRead = req.path.starts_with("/v1/");
    EXPECT_EQ(req.headers.get("Authorization"), clientRead ? "Bearer ledger-key" : "") << req.target;
    EXPECT_EQ(req.headers.get("X-API-Key"), "") << req.target;
  }
}

TEST_F(ComplianceE2E, LedgerDownEveryViewAnswersItsDemo) {
  start(doubles::closedLedgerURL());
  auto dash = json("/api/v1/compliance/dashboard");
  EXPECT_EQ(dash["result"]["isDemo"], true);
  EXPECT_EQ(dash["result"]["totalImages"], 47);

  auto all = json("/api/v1/compliance/images");
  EXPECT_EQ(all["result"]["isDemo"], true);
  EXPECT_EQ(all["result"]["images"].size(), 12u);
  // The search matches two demo images whatever their case; page 2 of size 1, by descending score,
  // holds nginx-proxy.
  auto page = json("/api/v1/compliance/images?search=Nginx&sort=score&dir=desc&per_page=1&page=2");
  EXPECT_EQ(page["result"]["total"], 2);
  EXPECT_EQ(page["result"]["totalPages"], 2);
  ASSERT_EQ(page["result"]["images"].size(), 1u);
  EXPECT_EQ(page["result"]["images"][0]["repository"], "nginx-proxy");

  auto att = json("/api/v1/attestations/sha256:abc");
  EXPECT_EQ(att["isDemo"], true);
  EXPECT_EQ(att["result"]["sections"].size(), 13u);

  auto star = json("/api/v1/provenance/sha256:abc");
  EXPECT_EQ(star["result"]["isDemo"], true);
  EXPECT_EQ(star["result"]["nodes"].size(), 5u);

  auto graph = json("/api/v1/provenance/graph/sha256:abc");
  EXPECT_EQ(graph["result"]["isDemo"], true);
  EXPECT_EQ(graph["result"]["nodes"].size(), 8u);
  EXPECT_EQ(graph["result"]["edges"].size(), 9u);
  auto workload = json("/api/v1/provenance/workload/wl-1");
  EXPECT_EQ(workload["result"]["isDemo"], true);
  EXPECT_EQ(workload["result"]["nodes"].size(), 9u);
  EXPECT_EQ(workload["result"]["edges"].size(), 10u);

  // A fixed segment beats {digest}: GET /provenance/graph is the star of "graph".
  auto fixed = json("/api/v1/provenance/graph");
  // The star's first node id is "img-" followed by the segment.
  EXPECT_EQ(fixed["result"]["nodes"][0]["id"], "img-graph");
}

TEST_F(ComplianceE2E, ClassificationSetThroughTheAPIOutlivesTheLedger) {
  start(doubles::closedLedgerURL());
  auto put = call("/api/v1/export-control/sha256:itar-image",
                  {.method = "PUT", .headers = kKey, .body = R"({"level":"ITAR","reason":"arms"})"});
  EXPECT_EQ(put.status, 200) << put.body;
  auto got = json("/api/v1/export-control/sha256:itar-image", {.headers = kKey});
  EXPECT_EQ(got["isDemo"], false);
  EXPECT_EQ(got["result"]["level"], "ITAR");
  // The classification is stored, but the public image list does not show it.
  auto images = call("/api/v1/export-control/images");
  EXPECT_EQ(images.status, 200);
  EXPECT_EQ(images.body.find("itar-image"), std::string::npos);

  // PUT of the fixed "levels" segment classifies an image named "levels".
  auto levels = call("/api/v1/export-control/levels", {.method = "PUT", .headers = kKey, .body = R"({"level":"CUI"})"});
  EXPECT_EQ(levels.status, 200) << levels.body;
  // The audit of the image named levels is still demo data with the ledger down.
  EXPECT_EQ(json("/api/v1/export-control/levels/audit", {.headers = kKey})["isDemo"], true);
  EXPECT_EQ(json("/api/v1/export-control/levels")["result"].size(), 5u);  // GET is still the level table
}

TEST_F(ComplianceE2E, PublicReadsKeyedChangesAndTheTierLimit) {
  start(doubles::closedLedgerURL());
  const char* publicPaths[] = {"/api/v1/compliance/dashboard", "/api/v1/compliance/images",
                               "/api/v1/attestations/sha256:a", "/api/v1/provenance/sha256:a",
                               "/api/v1/provenance/graph/sha256:a", "/api/v1/provenance/workload/w",
                               "/api/v1/export-control/levels", "/api/v1/export-control/images"};
  // Counts requests of the rate-limited group that the server let through.
  int sent = 0;
  for (const char* p : publicPaths) {
    EXPECT_EQ(call(p).status, 200) << p;
    ++sent;
  }
  struct Keyed {
    const char *method, *path, *body;
  } keyed[] = {
      {"PUT", "/api/v1/export-control/sha256:a", R"({"level":"PUBLIC"})"},
      {"POST", "/api/v1/compliance/report", R"({"framework":"hipaa"})"},
      {"GET", "/api/v1/export-control/sha256:a", ""},
      {"GET", "/api/v1/export-control/sha256:a/federation", ""},
      {"GET", "/api/v1/export-control/sha256:a/audit", ""},
  };
  for (const auto& k : keyed) {
    // No key, so each gets 401.
    EXPECT_EQ(call(k.path, {.method = k.method, .body = k.body}).status, 401) << k.method << " " << k.path;
  }
  // Refused before the tier counts them; 30 requests of the group pass in a minute.
  while (sent < 30) {
    // 8 public reads + 22 here = 30, the group's allowance for the minute.
    EXPECT_EQ(call("/api/v1/export-control/levels").status, 200) << sent;
    ++sent;
  }
  auto limited = call("/api/v1/compliance/dashboard");
  // The 31st counted request is refused; the five 401s above were not counted.
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_NE(limited.body.find("RATE_LIMITED"), std::string::npos);
}

TEST_F(ComplianceE2E, ReportThroughTheStub) {
  // The stub directory comes first on PATH, so the server finds the canned tool there.
  const std::string bin = std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/tests/doubles/bin";
  start(doubles::closedLedgerURL(), {{"PATH", bin + ":/usr/bin:/bin"}});
  auto r = call("/api/v1/compliance/report",
                {.method = "POST", .headers = kKey, .body = R"({"framework":"eu-ai-act","format":"json"})"});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(r.headers.get("Content-Disposition"), "attachment; filename=compliance-report-eu-ai-act.json");
  // The stub echoes the argument it received, which shows how the server passed the framework.
  EXPECT_EQ(r.body, "{\"report\":\"canned\",\"framework\":\"--framework=eu-ai-act\"}\n");
}

TEST_F(ComplianceE2E, NoToolOnPathIs503) {
  // PATH without the stub directory.
  start(doubles::closedLedgerURL(), {{"PATH", "/usr/bin:/bin"}});
  auto r = call("/api/v1/compliance/report", {.method = "POST", .headers = kKey, .body = R"({"framework":"hipaa"})"});
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_NE(r.body.find("CLI_NOT_FOUND"), std::string::npos);
}

TEST_F(ComplianceE2E, EncodedLineBreakLeavesOneEscapedLine) {
  start(doubles::closedLedgerURL());
  // %0A decodes to a line break and each %20 to a space inside the workload id.
  EXPECT_EQ(call("/api/v1/provenance/workload/wl%0A2026%2001%20forged").status, 200);
  ASSERT_TRUE(proc_->waitForStderr("returning demo data"));
  const std::string err = proc_->stderrText();
  std::istringstream lines(err);
  int mentions = 0;
  // Only one stderr line may mention forged, with the break written as a backslash and n, so a
  // path value cannot start a log line of its own.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("forged") == std::string::npos) continue;
    ++mentions;
    EXPECT_NE(line.find("Provenance: ledger unavailable for workload wl\\n2026 01 forged ("), std::string::npos) << line;
  }
  EXPECT_EQ(mentions, 1) << err;
}

}  // namespace
}  // namespace ostrel::tests
