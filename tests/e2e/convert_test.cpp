// Conversion and validation through the built binary: a signed conversion
// that openssl verifies over canonical bytes computed by the `canonicalize`
// npm peer, its records (workspace manifests, audit log, usage counter), the
// body limit, and the convert tier's limit of 10 requests per minute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/kit/signing_test_keys.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"

namespace ostrel::tests {
namespace {

using Json = nlohmann::ordered_json;
using kit::fetch;

const std::string kDockerfile = "FROM nginx:1.25\nEXPOSE 80\nCMD [\"nginx\", \"-g\", \"daemon off;\"]\n";

// Returns the object's keys in document order. Json is ordered_json, so parsing keeps the order
// the server emitted, and comparing these vectors checks key order as well as key presence.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// The RFC 8785 form of `doc` from the npm peer (tests/peers).
std::string peerCanonical(const Json& doc, const std::filesystem::path& dir) {
  // Finds the peer script under OSTREL_SOURCE_DIR and falls back to the current directory when the
  // variable is unset; SetUp has already skipped the test if the variable or the peer's modules
  // are missing.
  const char* src = std::getenv("OSTREL_SOURCE_DIR");
  std::filesystem::path script = std::filesystem::path(src ? src : ".") / "tests/peers/canonicalize_check.mjs";
  // The document reaches node on stdin through a file, and its stdout is captured to another file;
  // both paths are quoted by the kit helper before they go into the shell command.
  testkeys::writeFile(dir / "doc.json", doc.dump() + "\n");
  std::string cmd = "node " + testkeys::quote(script) + " <" + testkeys::quote(dir / "doc.json") + " >" +
                    testkeys::quote(dir / "canonical.json");
  // A non-zero exit from node yields an empty string, which the caller's
  // ASSERT_FALSE(canonical.empty()) turns into a fatal failure.
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(dir / "canonical.json");
  std::string line;
  std::getline(in, line);
  // Parses with exceptions off and reads only the first output line. A malformed line becomes a
  // discarded value without "out", so it is reported through ADD_FAILURE and an empty string comes
  // back.
  Json out = Json::parse(line, nullptr, false);
  if (!out.contains("out")) ADD_FAILURE() << "peer: " << line;
  return out.contains("out") ? out["out"].get<std::string>() : "";
}

// Each test gets a fresh key, an empty workspace directory and its own binary on a free loopback
// port, with API key k1 mapped to workspace ws-e2e.
class ConvertEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* src = std::getenv("OSTREL_SOURCE_DIR");
    if (!src || !std::filesystem::exists(std::filesystem::path(src) / "tests/peers/node_modules/canonicalize")) {
      GTEST_SKIP() << "tests/peers not installed (npm ci in tests/peers)";
    }
    key_ = tmp_.path() / "demo.pem";
    // The P-256 PKCS#8 key becomes the binary's demo signing key; step 1 later checks the returned
    // signature against this same file with openssl.
    ASSERT_TRUE(testkeys::makeKey(testkeys::KeyKind::p256Pkcs8, key_));
    std::filesystem::create_directories(tmp_.path() / "workspaces");
    port_ = kit::freePort();
    proc_ = std::make_unique<kit::BinaryProcess>(kit::ProcessOptions{
        .args = {"-addr", "127.0.0.1:" + std::to_string(port_)},
        .env = {{"JORV_API_KEYS", "k1"},
                {"JORV_WORKSPACE_MAP", "k1:ws-e2e:Team"},
                {"JORV_WORKSPACE_DIR", (tmp_.path() / "workspaces").string()},
                {"JORV_DEMO_SIGNING_KEY", key_.string()}}});
    // start() returns an error value that is false on success. waitForPort then blocks until the
    // server accepts connections, and if it fails the child's stderr goes into the failure
    // message.
    ASSERT_FALSE(proc_->start());
    platform::Error up = proc_->waitForPort(port_);
    ASSERT_FALSE(up) << up.message() << "\n" << proc_->stderrText();
  }

  // post and get always send key k1, so every request is attributed to ws-e2e and counts against
  // that key's rate tier.
  kit::FetchResult post(std::string_view path, std::string body) {
    return fetch(url(path), {.method = "POST", .headers = {{"X-API-Key", "k1"}}, .body = std::move(body)});
  }
  kit::FetchResult get(std::string_view path) { return fetch(url(path), {.headers = {{"X-API-Key", "k1"}}}); }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  testkeys::TempDir tmp_;
  std::filesystem::path key_;
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

// The numbered steps run in order and share one rate window: requests 1 to 4 plus the six in the
// loop make ten tier requests, so the eleventh is the first refused. The GETs in between are not
// numbered and are not counted toward that limit.
TEST_F(ConvertEndToEnd, SignedConversionRecordsAndTierLimit) {
  // 1: a signed conversion with both options.
  Json request = {{"content", kDockerfile}, {"options", {{"fips", true}, {"profile", "edge"}}}};
  auto converted = post("/api/v1/convert/dockerfile", request.dump());
  ASSERT_EQ(converted.status, 200) << converted.body;
  EXPECT_EQ(converted.headers.get("Content-Type"), "application/json");
  // The reply must end with a newline after the closing brace; parse would accept the body either
  // way, so this check is on the raw text.
  ASSERT_TRUE(converted.body.ends_with("}\n"));
  Json reply = Json::parse(converted.body);
  EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"success", "result", "signature"}));
  EXPECT_EQ(keysOf(reply["result"]),
            (std::vector<std::string>{"manifest", "confidence", "warnings", "annotations", "stages", "stats"}));
  EXPECT_EQ(keysOf(reply["signature"]), (std::vector<std::string>{"algorithm", "keyid", "sig", "verified"}));
  const Json& manifest = reply["result"]["manifest"];
  // The manifest id is kept so the workspace list and the audit event can be matched against this
  // conversion.
  const std::string id = manifest["id"];
  EXPECT_EQ(manifest["source_image"], "nginx");
  EXPECT_EQ(manifest["security"]["fips_mode"], true);
  EXPECT_EQ(manifest["metadata"]["annotations"]["jorv-ostrel.classifier-profile"], "edge");
  EXPECT_EQ(reply["signature"]["algorithm"], "ecdsa-p256-sha256");
  EXPECT_EQ(reply["signature"]["verified"], true);

  // The canonical bytes come from an independent RFC 8785 implementation, so the openssl check
  // shows that the server signed the canonical form rather than its own serialization.
  std::string canonical = peerCanonical(manifest, tmp_.path());
  ASSERT_FALSE(canonical.empty());
  EXPECT_TRUE(testkeys::opensslVerifies(key_, canonical, reply["signature"]["sig"].get<std::string>(), tmp_.path()));

  // 2: validation shares the tier.
  auto validated = post("/api/v1/validate/manifest", R"({"manifest":{}})");
  EXPECT_EQ(validated.status, 200) << validated.body;
  // An empty manifest object draws exactly five warnings.
  EXPECT_EQ(Json::parse(validated.body)["warnings"].size(), 5u);

  // 3: a body over 2 MiB whose JSON runs past the limit.
  auto tooLarge = post("/api/v1/convert/dockerfile", R"({"content":")" + std::string(3 << 20, 'a') + R"("})");
  // 3 << 20 is 3 MiB of 'a' inside a JSON string, so the text is still valid where the 2 MiB cut
  // falls. The expected answer is therefore 413 rather than a parse error, and the streamed error
  // text is shown if the transfer breaks.
  EXPECT_EQ(tooLarge.status, 413) << tooLarge.error;
  EXPECT_EQ(tooLarge.body,
            R"({"success":false,"error":{"code":"TOO_LARGE","message":"Request body exceeds 2 MB limit"}})" "\n");

  // 4: a body over 2 MiB with a syntax error before the limit.
  auto syntax = post("/api/v1/convert/dockerfile", R"({"content":x)" + std::string(3 << 20, ' '));
  // The x right after the colon is invalid JSON and comes long before the limit, so the parse
  // error wins: 400 INVALID_JSON, even though the 3 MiB of spaces push the body over 2 MiB.
  EXPECT_EQ(syntax.status, 400) << syntax.error;
  EXPECT_EQ(syntax.body,
            R"({"success":false,"error":{"code":"INVALID_JSON","message":"Could not parse request body"}})" "\n");

  // The conversion is on the workspace's list, in the audit log and counted
  // (requests 1, 3 and 4: every request that reaches the handler counts).
  auto listed = get("/api/v1/workspace/manifests");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("\"id\":\"" + id + "\""), std::string::npos) << listed.body;

  auto events = get("/api/v1/audit/events?action=mcp.tool_call");
  ASSERT_EQ(events.status, 200) << events.body;
  Json ev = Json::parse(events.body);
  // A count of 1 means only the successful conversion was logged, not the 413 and 400 requests.
  ASSERT_EQ(ev["count"], 1) << events.body;
  EXPECT_EQ(ev["events"][0]["resourceType"], "conversion");
  EXPECT_EQ(ev["events"][0]["resourceId"], id);
  EXPECT_EQ(ev["events"][0]["actorId"], "ws-e2e");
  EXPECT_EQ(ev["events"][0]["metadata"], (Json{{"sourceImage", "nginx"}, {"workspace", "ws-e2e"}}));

  auto stats = get("/api/v1/metering/stats");
  ASSERT_EQ(stats.status, 200) << stats.body;
  EXPECT_EQ(Json::parse(stats.body)["total_conversions"], 3) << stats.body;

  // 5..10 pass; the eleventh request of the minute gets the tier's 429.
  for (int i = 5; i <= 10; ++i) {
    // Streaming i identifies which of requests 5 to 10 was refused if one fails.
    EXPECT_EQ(post("/api/v1/convert/dockerfile", R"({"content":"FROM alpine"})").status, 200) << i;
  }
  auto limited = post("/api/v1/convert/dockerfile", R"({"content":"FROM alpine"})");
  EXPECT_EQ(limited.status, 429);
  // Parsed with exceptions off, so a non-JSON 429 body makes the next checks fail and print the
  // body instead of throwing.
  Json body = Json::parse(limited.body, nullptr, false);
  EXPECT_EQ(body["error"]["code"], "RATE_LIMITED") << limited.body;
  EXPECT_EQ(body["limit"], 10) << limited.body;
}

}  // namespace
}  // namespace ostrel::tests
