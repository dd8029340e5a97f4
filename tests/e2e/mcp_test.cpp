// The MCP endpoint of the built binary: the SDK's client over streamable
// HTTP and over standard input, the AI-action records at the ledger double
// (signatures checked with the npm canonicalize peer and openssl), the
// authentication answers byte for byte, sessions of other workspaces, the
// standard-input road's exits and the audit drain at SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/json/json.hpp"
#include "tests/kit/ai_action_signature.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/recording_server.hpp"
#include "tests/kit/shell.hpp"
#include "tests/kit/signing_test_keys.hpp"
#include "tests/kit/stub_programs.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::json::Value;
using Env = std::vector<std::pair<std::string, std::string>>;

// Holds the node peer scripts, run from that directory.
std::string peers() { return std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/tests/peers"; }
// Single quotes keep a path or a JSON argument as one shell word.
std::string q(const std::string& s) { return "'" + s + "'"; }

// The initialize request every raw session opens with, id 1.
constexpr const char* kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"curl","version":"8"}}})";
constexpr const char* kGateBody =
    R"({"error":{"code":-32001,"message":"MCP requires authentication. Provide an API key via Authorization: Bearer \u003ckey\u003e or X-API-Key header."},"jsonrpc":"2.0"})"
    "\n";

// Each test has its own signing key, ledger double, product-tool stubs and, for the HTTP tests,
// its own server process.
class MCP : public ::testing::Test {
 protected:
  void SetUp() override {
    // The PKCS#8 Ed25519 key goes into dir_, and verifiedRecord checks the signatures against the
    // same file.
    ASSERT_TRUE(testkeys::makeKey(testkeys::KeyKind::ed25519Pkcs8, dir_ / "signing.pem"));
    // Each AI-action record posted to the ledger double is accepted with 201.
    ledger_.replyJson("POST", "/v1/attest", 201, R"({"id":"a1"})");
    stubs_.answer("jorv-create", "created web\n");
    stubs_.answer("jorv-start", "started web\n");
  }
  void TearDown() override {
    if (proc_) {
      proc_->signal(SIGTERM);
      proc_->waitExit(20s);
    }
  }
  Env env() const {
    // The stub directory comes first on PATH so the product tools run as stubs, and the test's own
    // PATH follows for everything else.
    return {{"PATH", stubs_.binDir().string() + ":" + std::getenv("PATH")},
            {"JORV_OSTREL_TL_URL", ledger_.url()},
            {"JORV_OSTREL_TL_SIGNING_KEY", (dir_ / "signing.pem").string()},
            {"JORV_OSTREL_AGENT_MODEL", "claude-sonnet-4"}};
  }
  // extra goes in before the fixed keys. k2 is mapped to workspace ws2, so a session opened with
  // k1 is foreign to a k2 caller.
  void startHTTP(Env extra = {}) {
    port_ = kit::freePort();
    Env e = env();
    e.insert(e.end(), extra.begin(), extra.end());
    e.push_back({"JORV_API_KEYS", "k1,k2"});
    e.push_back({"JORV_WORKSPACE_MAP", "k2:ws2:Other"});
    e.push_back({"JORV_METRICS_DB", "/dev/null/metrics.db"});  // no metrics poller: the tool log holds this test's calls only
    proc_ = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = e});
    ASSERT_FALSE(proc_->start());
    ASSERT_FALSE(proc_->waitForPort(port_)) << proc_->stderrText();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  // Always sends Content-Type: application/json, which every MCP POST here needs.
  kit::FetchResult post(const std::string& body, Env headers) {
    headers.push_back({"Content-Type", "application/json"});
    return kit::fetch(url(), {.method = "POST", .headers = headers, .body = body});
  }

  // The SDK session's transcript (see tests/peers/mcp_client.mjs).
  Value runClient(const std::string& args) {
    // 2>&1 folds node's errors into out, so a failed client shows its message in the expectation
    // below.
    std::string out = kit::shellOutput("cd " + q(peers()) + " && node mcp_client.mjs " + args + " 2>&1");
    auto v = platform::json::decodeBody(out);
    EXPECT_TRUE(v && v->is_object()) << out;
    // An empty object on failure lets checkTranscript report missing fields instead of stopping at
    // the parse.
    return v.value_or(Value::object());
  }

  // Both transports must give the same transcript: 13 tools in a fixed order, typed input schemas,
  // a successful convert and deploy, two resources and two prompts.
  void checkTranscript(const Value& seen) {
    EXPECT_EQ(seen["protocolVersion"], "2025-06-18");
    EXPECT_EQ(seen["server"]["name"], "jorv-ostrel");
    EXPECT_TRUE(seen["instructions"].get<std::string>().starts_with("Jorv Ostrel MCP Server"));
    ASSERT_EQ(seen["tools"].size(), 13u);
    EXPECT_EQ(seen["tools"][0]["name"], "jorv_convert");
    EXPECT_EQ(seen["tools"][12]["name"], "jorv_fips_status");
    EXPECT_EQ(seen["tools"][1]["inputSchema"]["properties"]["port"]["type"], "integer");
    EXPECT_EQ(seen["convert"].value("isError", false), false);
    Value conversion = Value::parse(seen["convert"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(conversion["manifest"]["format_version"], "2.0");
    Value deployed = Value::parse(seen["deploy"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(deployed["status"], "deployed") << seen["deploy"];
    EXPECT_EQ(deployed["port"], 3000);
    // -32602 is the JSON-RPC code for invalid params.
    EXPECT_EQ(seen["badArgs"]["error"], -32602) << seen["badArgs"];
    EXPECT_EQ(seen["resources"], Value::parse(R"(["jorv://bases","jorv://info"])"));
    EXPECT_EQ(Value::parse(seen["info"]["contents"][0]["text"].get<std::string>())["tool_count"], 13);
    EXPECT_EQ(seen["prompts"], Value::parse(R"(["convert_dockerfile","deploy_workload"])"));
    EXPECT_NE(seen["deployPrompt"]["messages"][0]["content"]["text"].get<std::string>().find("a web app"),
              std::string::npos);
    // The manifest reached the product tool as the client encoded it.
    EXPECT_EQ(stubs_.manifestCopy(), R"({"format_version":"2.0","name":"web","note":"<&>"})");
  }

  // The one ai-action envelope the ledger received, its signature checked.
  Value verifiedRecord() {
    // Waits for the record, since it may reach the ledger after the client has finished.
    EXPECT_TRUE(ledger_.waitForCount(1));
    auto reqs = ledger_.requestsTo("/v1/attest");
    EXPECT_EQ(reqs.size(), 1u);
    if (reqs.empty()) return Value();
    Value env = Value::parse(reqs[0].body);
    // Signature checking goes through the kit helper, and success is read from its text output.
    EXPECT_NE(kit::verifyAIActionSignature(env, dir_ / "signing.pem").find("Signature Verified Successfully"),
              std::string::npos)
        << reqs[0].body;
    return env;
  }

  kit::TempDir dir_;
  kit::StubPrograms stubs_;
  kit::RecordingServer ledger_;
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(MCP, SdkClientOverStreamableHTTP) {
  startHTTP();
  // A user header from a peer that is not a trusted proxy names nobody.
  Value seen = runClient("http " + q(url()) + " k1 mallory");
  checkTranscript(seen);
  // After the client ends its session, the same session id gets 404.
  EXPECT_EQ(seen["afterTerminate"], 404);
  Value env = verifiedRecord();
  const Value& p = env["predicate"];
  // The user header sent by an untrusted peer is ignored, so the principal is the default
  // organization.
  EXPECT_EQ(p["on_behalf_of"]["principal"]["id"], "ostrel:default");
  EXPECT_EQ(p["on_behalf_of"]["principal"]["type"], "organization");
  EXPECT_EQ(p["actor"]["agent"]["name"], "e2e-client");
  EXPECT_EQ(p["actor"]["model"]["provider"], "anthropic");
  EXPECT_EQ(p["references"][0]["uri_or_digest"], "workload:web");
  EXPECT_TRUE(proc_->waitForStderr("MCP endpoint: http://127.0.0.1:" + std::to_string(port_) + "/mcp (StreamableHTTP)"));
}

TEST_F(MCP, SdkClientOverStandardInput) {
  Value childEnv = Value::object();
  // The child environment is passed to the client as one JSON argument.
  for (const auto& [k, v] : env()) childEnv[k] = v;
  kit::TempDir home;
  // HOME and TMPDIR point at a fresh directory, so a deploy directory left behind would show up in
  // home.names().
  childEnv["HOME"] = home.path().string();
  childEnv["TMPDIR"] = home.path().string();
  Value seen = runClient("stdio " + q(kit::builtBinaryPath()) + " " + q(childEnv.dump()));
  checkTranscript(seen);
  Value env = verifiedRecord();
  // The standard-input road has no API key, so the principal is unauthenticated-local.
  EXPECT_EQ(env["predicate"]["on_behalf_of"]["principal"]["id"], "unauthenticated-local");
  EXPECT_TRUE(home.names().empty());  // no jorv-deploy-* left behind
}

TEST_F(MCP, StandardInputRoadExits) {
  struct Case {
    const char* name;
    Env env;
    int status;
  } cases[] = {
      {"input closed at once", {}, 0},
      {"enforce without the ledger URL", {{"JORV_COMPLIANCE_MODE", "enforce"}}, 2},
      {"enforce needs no LEDGER_URL", {{"JORV_COMPLIANCE_MODE", "enforce"}, {"JORV_OSTREL_TL_URL", ledger_.url()}}, 0},
  };
  for (const auto& c : cases) {
    kit::BinaryProcess p({.args = {"-mcp-stdio"}, .env = c.env});
    ASSERT_FALSE(p.start());
    EXPECT_EQ(p.waitExit(20s), c.status) << c.name << ": " << p.stderrText();
    EXPECT_EQ(p.stdoutText(), "") << c.name;
  }
}

TEST_F(MCP, SigtermOnStandardInputEndsTheCallsThenExits) {
  // A sleep length unique to this test lets pgrep find only this stub's child.
  stubs_.sleepFor("jorv-create", 68);  // a length no other test uses
  kit::BinaryProcess p({.args = {"-mcp-stdio"}, .env = env(), .pipeStdin = true});
  ASSERT_FALSE(p.start());
  ASSERT_TRUE(p.writeStdin(std::string(kInit) + "\n" +
                           R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"jorv_deploy","arguments":{"name":"web","manifest":{"a":1}}}})"
                           "\n"));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (stubs_.calls().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(20s), 0) << p.stderrText();
  // The in-flight call with id 2 still got its result written before the process exited.
  EXPECT_NE(p.stdoutText().find(R"("id":2,"result":{"content")"), std::string::npos) << p.stdoutText();
  // -x -f matches the whole command line exactly, and "|| true" turns "no match" into empty output
  // instead of an error.
  EXPECT_EQ(kit::shellOutput("pgrep -x -f 'sleep 68' || true"), "");
  // No jorv-deploy-* working directory is left in the process directory.
  for (const auto& e : fs::directory_iterator(p.dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("jorv-deploy-")) << e.path();
  }
  // The failed create was audited before the exit.
  EXPECT_EQ(ledger_.requestsTo("/v1/attest").size(), 1u);
}

TEST_F(MCP, AuthenticationAndForeignSessions) {
  startHTTP();
  auto noKey = post(kInit, {});
  EXPECT_EQ(noKey.status, 401);
  // With no key, the 401 here is not the gate body, because the MCP frame answers the POST first;
  // the OPTIONS request below reaches the gate itself.
  EXPECT_NE(noKey.body, kGateBody);  // the frame answers first
  auto options = kit::fetch(url(), {.method = "OPTIONS"});
  EXPECT_EQ(options.status, 401);
  EXPECT_EQ(options.body, kGateBody);

  auto opened = post(kInit, {{"X-API-Key", "k1"}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string id(opened.headers.get("Mcp-Session-Id"));
  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  // To k2, from workspace ws2, the k1 session does not exist: both ping and DELETE get 404, not a
  // refusal that would show the session exists.
  EXPECT_EQ(post(ping, {{"X-API-Key", "k2"}, {"Mcp-Session-Id", id}}).status, 404);
  EXPECT_EQ(kit::fetch(url(), {.method = "DELETE", .headers = {{"X-API-Key", "k2"}, {"Mcp-Session-Id", id}}}).status, 404);
  auto mine = post(ping, {{"X-API-Key", "k1"}, {"Mcp-Session-Id", id}});
  EXPECT_EQ(mine.status, 200);
  // The owner's ping answers an empty result, byte for byte, with a trailing newline.
  EXPECT_EQ(mine.body, R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
}

TEST_F(MCP, AClientLeavingMidCallEndsItsChild) {
  stubs_.sleepFor("jorv-create", 67);  // a length no other test uses
  startHTTP();
  auto opened = post(kInit, {{"X-API-Key", "k1"}});
  const std::string id(opened.headers.get("Mcp-Session-Id"));
  const std::string body =
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"jorv_deploy","arguments":{"name":"web","manifest":{"a":1}}}})";
  // A hand-written HTTP/1.1 request lets the test drop its connection while the call is running,
  // which the fetch helper does not do.
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: x\r\nX-API-Key: k1\r\nMcp-Session-Id: " + id +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  // The client gives up after a second and closes its connection.
  EXPECT_EQ(kit::rawExchange(port_, request, 1s), "");
  auto leftovers = [&] {
    int n = 0;
    // Adds the bool as 0 or 1 for each jorv-deploy-* entry.
    for (const auto& e : fs::directory_iterator(proc_->dir())) n += e.path().filename().string().starts_with("jorv-deploy-");
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (leftovers() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(leftovers(), 0);
  // The stub's sleep went with its process group.
  EXPECT_EQ(stubs_.calls().size(), 1u);
  EXPECT_EQ(kit::shellOutput("pgrep -x -f 'sleep 67' || true"), "");
  // The server still serves.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":6,"method":"ping"})", {{"X-API-Key", "k1"}, {"Mcp-Session-Id", id}}).status, 200);
}

TEST_F(MCP, ATrustedProxyNamesTheHuman) {
  startHTTP({{"JORV_TRUSTED_PROXIES", "127.0.0.1"}});
  // The proxy names its client too, so the request's address is rewritten
  // before the principal is read.
  const Env proxied = {{"X-API-Key", "k1"}, {"X-Real-IP", "203.0.113.9"}, {"X-Jorv-User-Sub", " alice "},
                       {"X-Jorv-User-Email", "alice@example.com"}};
  auto opened = post(kInit, proxied);
  Env headers = proxied;
  headers.push_back({"Mcp-Session-Id", std::string(opened.headers.get("Mcp-Session-Id"))});
  // A deploy with no manifest still answers 200 and produces a record.
  auto r = post(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"jorv_deploy","arguments":{"name":"web"}}})",
                headers);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(ledger_.waitForCount(1));
  Value env = Value::parse(ledger_.requestsTo("/v1/attest").at(0).body);
  EXPECT_EQ(env["predicate"]["on_behalf_of"]["principal"],
            Value::parse(R"({"type":"human","id":"alice","display":"alice@example.com"})"));
}

TEST_F(MCP, RecordsQueuedAtSigtermArrive) {
  // Each record takes 300 ms to be accepted, so with five calls some records can still be waiting
  // when SIGTERM arrives.
  ledger_.reply("POST", "/v1/attest", {.status = 201, .body = "{}", .delay = 300ms});
  startHTTP();
  auto opened = post(kInit, {{"X-API-Key", "k1"}});
  const std::string id(opened.headers.get("Mcp-Session-Id"));
  constexpr int kCalls = 5;
  for (int i = 0; i < kCalls; ++i) {
    // Each call deploys a different name, w0 to w4, under the same JSON-RPC id.
    auto r = post(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"jorv_deploy","arguments":{"name":"w)" +
                      std::to_string(i) + R"("}}})",
                  {{"X-API-Key", "k1"}, {"Mcp-Session-Id", id}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  proc_->signal(SIGTERM);
  EXPECT_EQ(proc_->waitExit(30s), 0);
  // All five records reach the ledger before exit, so the queue is drained at SIGTERM rather than
  // dropped.
  EXPECT_EQ(ledger_.requestsTo("/v1/attest").size(), static_cast<std::size_t>(kCalls));
  // The process has already exited, so reset() keeps TearDown from signalling it again.
  proc_.reset();
}

}  // namespace
}  // namespace ostrel::tests
