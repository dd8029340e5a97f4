// The AI routes on the built binary: the model card with a digest over the
// exact bytes served, and the attestation status with the configured
// Ed25519 signing key (derived independently with openssl).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/json/json.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server is started with JORV_API_KEYS=k1, so get() is authenticated and a bare fetch is not.
const std::vector<std::pair<std::string, std::string>> kKey = {{"X-API-Key", "k1"}};

// Standard output of a shell command.
std::string shell(const std::string& cmd) {
  // pclose is the deleter, so the pipe is closed on every return. If popen fails, p is null, the
  // read loop never runs and the result is "".
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Trailing newlines and spaces are already stripped, so the output compares equal to a bare hex
  // or base64 string.
  return out;
}

// Each test gets its own server, started by start() with the environment it needs. The pid in the
// directory name keeps concurrent test processes apart.
class LedgerAIRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ledger-ai-routes-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (proc_) {
      // The server is stopped before dir_, which can hold the signing key it loaded, is removed.
      proc_->signal(SIGTERM);
      proc_->waitExit(20s);
    }
    fs::remove_all(dir_);
  }
  // Takes env by value so it can append the API key that get() relies on.
  void start(std::vector<std::pair<std::string, std::string>> env) {
    port_ = kit::freePort();
    env.push_back({"JORV_API_KEYS", "k1"});
    proc_ = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = env});
    ASSERT_FALSE(proc_->start());
    ASSERT_FALSE(proc_->waitForPort(port_)) << proc_->stderrText();
  }
  kit::FetchResult get(const std::string& path) {
    return kit::fetch("http://127.0.0.1:" + std::to_string(port_) + path, {.headers = kKey});
  }

  fs::path dir_;
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(LedgerAIRoutes, ModelCardDigestCoversTheBytesServed) {
  start({});
  auto r = get("/api/v1/ai/model-card");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  const std::string prefix = R"({"digest":"sha256:)";
  // The body must be exactly {"digest":"sha256:<64 hex>","model_card":<card>}\n. The prefix is 18
  // characters and cardOpen is 15, so the card starts at 18+64+15=97 and runs to two bytes before
  // the end, leaving out the closing "}\n".
  ASSERT_EQ(r.body.rfind(prefix, 0), 0u) << r.body;
  ASSERT_TRUE(r.body.ends_with("}\n"));
  const std::string digestHex = r.body.substr(prefix.size(), 64);
  const std::string cardOpen = R"(","model_card":)";
  ASSERT_EQ(r.body.substr(prefix.size() + 64, cardOpen.size()), cardOpen);
  const std::size_t cardStart = prefix.size() + 64 + cardOpen.size();
  const std::string card = r.body.substr(cardStart, r.body.size() - 2 - cardStart);

  fs::path file = dir_ / "card.json";
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(card.data(), 1, card.size(), f);
  std::fclose(f);
  // The card slice is written unchanged and hashed with openssl. A match shows that the digest
  // covers the exact bytes served, not a re-encoding of the card.
  EXPECT_EQ(shell("openssl dgst -sha256 -r " + file.string() + " | cut -d' ' -f1"), digestHex);

  EXPECT_NE(card.find(R"("duty":"Transparency \u0026 instructions for use.")"), std::string::npos);
  auto parsed = platform::json::Value::parse(card);
  EXPECT_EQ(parsed["version"], "dev");
  EXPECT_EQ(parsed["obligations"].size(), 6u);
  // A second fetch is byte-identical, so the card and its digest stay the same between requests.
  EXPECT_EQ(get("/api/v1/ai/model-card").body, r.body);

  // Without the key header the route is refused.
  EXPECT_EQ(kit::fetch("http://127.0.0.1:" + std::to_string(port_) + "/api/v1/ai/model-card").status, 401);
}

TEST_F(LedgerAIRoutes, ComplianceStatusWithoutAttestation) {
  start({});
  auto r = get("/api/v1/ai/compliance-status");
  ASSERT_EQ(r.status, 200);
  // With no signing key configured, attestation is off and both signer fields are empty strings,
  // not absent.
  EXPECT_EQ(r.body,
            R"({"attestation_enabled":false,"labels_enforced":true,)"
            R"("predicate_type":"https://attest.brennock.example/ai-action/v1","scheme":"ai-action-v1",)"
            R"("signer_key_id":"","signer_public_key_b64":""})"
            "\n");
  EXPECT_NE(proc_->stderrText().find("[ai-compliance] "), std::string::npos);
}

TEST_F(LedgerAIRoutes, ComplianceStatusShowsTheConfiguredKey) {
  const std::string key = (dir_ / "ed.pem").string();
  ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out " + key + " 2>/dev/null").c_str()), 0);
  // The last 32 bytes of an Ed25519 public key in DER SubjectPublicKeyInfo form are the raw key.
  // Its base64 and the first 16 hex characters of its SHA-256 are the values the server must
  // report.
  const std::string raw = "openssl pkey -in " + key + " -pubout -outform DER 2>/dev/null | tail -c 32";
  const std::string wantB64 = shell(raw + " | openssl base64 -A");
  const std::string wantID = shell(raw + " | openssl dgst -sha256 -r | cut -c1-16");
  // A shell failure would yield an empty ID, so its length is checked before it is used.
  ASSERT_EQ(wantID.size(), 16u);

  kit::RecordingServer tl;
  // The URL is given with a leading space and a trailing "/ ", while the log below expects
  // tl.url() bare, so the server trims the spaces and the trailing slash.
  start({{"JORV_OSTREL_TL_URL", " " + tl.url() + "/ "}, {"JORV_OSTREL_TL_SIGNING_KEY", key}});
  auto r = get("/api/v1/ai/compliance-status");
  ASSERT_EQ(r.status, 200);
  auto v = platform::json::Value::parse(r.body);
  EXPECT_EQ(v["attestation_enabled"], true);
  EXPECT_EQ(v["signer_key_id"], wantID);
  EXPECT_EQ(v["signer_public_key_b64"], wantB64);
  std::string log = proc_->stderrText();
  // The key ID in the log must match the one derived with openssl, tying the log to the same key.
  EXPECT_NE(log.find("aicompliance: loaded Ed25519 signing key from " + key + " (keyID=" + wantID + ")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("aicompliance: AI-action attestation ENABLED (url=" + tl.url() +
                     " scheme=ai-action-v1 keyID=" + wantID + ")"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace ostrel::tests
