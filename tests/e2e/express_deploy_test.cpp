// The express deploy on the built binary: the attestation ledger double
// with a real signing key (signatures checked with openssl), the controller double, and the jorvainer script
// double first on PATH with the temporary directory in the process's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/json/json.hpp"
#include "tests/doubles/attestation_ledger.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/ai_action_signature.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/signing_test_keys.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using platform::json::Value;
namespace fs = std::filesystem;

// Runs the built binary against a real attestation ledger double and controller double; the
// signing key is created in SetUp, before any test calls start, and both doubles live as long as
// the fixture.
class ExpressDeployBinary : public ::testing::Test {
 protected:
  // ASSERT inside SetUp aborts the test when the key cannot be made, so start never points the
  // binary at a missing key file.
  void SetUp() override { ASSERT_TRUE(testkeys::makeKey(testkeys::KeyKind::ed25519Pkcs8, keys / "signing.pem")); }

  void start(Env env) {
    // Key k1 maps to workspace ws-1; the attestations later name ws-1 as the acting principal.
    env.emplace_back("JORV_WORKSPACE_MAP", "k1:ws-1:Team");
    env.emplace_back("JORV_METRICS_DB", "/dev/null/metrics.db");  // no metrics poller: the tool log holds this test's calls only
    env.emplace_back("JORV_OSTREL_TL_URL", ledger.url());
    env.emplace_back("JORV_OSTREL_TL_SIGNING_KEY", (keys / "signing.pem").string());
    // serveBinary starts the process and waits for its port; on failure the error message is
    // printed and the test stops.
    auto served = kit::serveBinary(std::move(env));
    ASSERT_TRUE(served) << served.error().message();
    port_ = served->port;
    proc_ = std::move(served->process);
    // The CLI test's FAKE_DIR names "copies", a path relative to the process directory;
    // file("copies/env-file") reads from the same place.
    fs::create_directories(proc_->dir() / "copies");
  }
  kit::FetchResult deploy(std::string body) {
    // The principal subject header is sent on every deploy; the controller test shows it is
    // ignored because the loopback peer is no trusted proxy.
    return kit::fetch("http://127.0.0.1:" + std::to_string(port_) + "/api/v1/express/deploy",
                      {.method = "POST",
                       .headers = {{"X-API-Key", "k1"}, {"X-Jorv-Principal-Subject", "mallory"}},
                       .body = std::move(body)});
  }
  std::string file(const fs::path& rel) const {
    std::ifstream in(proc_->dir() / rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // True when any entry in the process directory starts with "jorv-express-", the prefix of the
  // per-deploy temporary directory seen in the tool's --env-file argument.
  bool expressDirsLeft() const {
    for (const auto& e : fs::directory_iterator(proc_->dir())) {
      if (e.path().filename().string().starts_with("jorv-express-")) return true;
    }
    return false;
  }
  // The predicates of the AI-action envelopes received so far.
  std::vector<Value> predicates() const {
    std::vector<Value> out;
    for (const Value& envelope : ledger.bodies()) out.push_back(envelope["predicate"]);
    return out;
  }

  kit::TempDir keys{"e2e-express-keys"};
  doubles::AttestationLedger ledger;
  doubles::ControllerDouble controller;
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(ExpressDeployBinary, ControllerRoadAttestsEveryRequestAndRegistersOnlySuccess) {
  controller.acceptStaticToken("t");
  start({{"JORV_CONTROLLER_URL", controller.url()}, {"JORV_CONTROLLER_TOKEN", "t"}});
  // The env vars arrive as B then A; the spec sent to the controller lists them as A then B and
  // names the field "name" instead of "key".
  auto ok = deploy(R"({"intent":"a static site","adjustments":{"envVars":[{"key":"B","value":"2"},{"key":"A","value":"1"}]}})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto reply = platform::json::decodeBody(ok.body);
  const std::string id = (*reply)["result"]["id"].get<std::string>();
  EXPECT_TRUE(id.starts_with("static-site-")) << id;
  // The id is the intent-derived prefix plus exactly five more characters, e.g. "static-site-" (12
  // chars) gives a 17-character id.
  EXPECT_EQ(id.size(), std::string("static-site-").size() + 5);
  // The whole body is compared, so member order ("result" before "success") and the trailing
  // newline are part of the contract.
  EXPECT_EQ(ok.body, R"({"result":{"id":")" + id + R"(","status":"running"},"success":true})"
                     "\n");
  auto sent = platform::json::decodeBody(controller.server().requestsTo("/controller/v1/containers").at(0).body);
  EXPECT_EQ(platform::json::encode((*sent)["spec"]),
            R"({"image":"jorv-runtime-web","replicas":1,"env":[{"name":"A","value":"1"},{"name":"B","value":"2"}]})"
            "\n");

  // From here on the controller answers container creation with 409, so the second deploy fails at
  // the controller.
  controller.server().reply("POST", "/controller/v1/containers", {.status = 409, .body = "exists"});
  auto conflict = deploy(R"({"intent":"a redis cache"})");
  EXPECT_EQ(conflict.status, 409);
  // The client sees the controller's status but a generic message; the controller's own text
  // ("exists") appears only in the stderr line checked next.
  EXPECT_EQ(conflict.body,
            R"({"success":false,"error":{"code":"DEPLOY_ERROR","message":"Deploy failed: An internal error occurred. Please try again."}})"
            "\n");
  EXPECT_TRUE(proc_->waitForStderr("Express deploy: controller create failed (controller returned 409: exists)"));

  // Only the success is listed; both left their attestation.
  auto list = kit::fetch("http://127.0.0.1:" + std::to_string(port_) + "/api/v1/workloads", {});
  EXPECT_NE(list.body.find("\"id\":\"" + id + "\""), std::string::npos) << list.body;
  EXPECT_EQ(list.body.find("redis"), std::string::npos) << list.body;
  // Two envelopes, one for the successful deploy and one for the refused one: a failed deploy is
  // attested too.
  ASSERT_TRUE(ledger.server.waitForCount(2));
  for (const Value& envelope : ledger.bodies()) {
    // Each envelope's signature is checked with openssl against the key written in SetUp.
    EXPECT_NE(kit::verifyAIActionSignature(envelope, keys / "signing.pem").find("Signature Verified Successfully"),
              std::string::npos);
  }
  for (const Value& p : predicates()) {
    EXPECT_EQ(p["action"]["method"], "advisor.express_deploy");
    // The last reference of every predicate records that oversight was applied.
    EXPECT_EQ(p["references"].back()["uri_or_digest"], "oversight:applied");
    // The subject header of a peer that is no trusted proxy names nobody: the key's workspace acts.
    EXPECT_EQ(p["on_behalf_of"]["principal"]["type"], "workspace");
    EXPECT_EQ(p["on_behalf_of"]["principal"]["id"], "ws-1");
  }
}

TEST_F(ExpressDeployBinary, CommandLineRoadWritesAPrivateEnvFileAndRefusesABrokenOne) {
  // Selects the command-line backend; FAKE_LOG and FAKE_DIR are read by the script double that
  // stands first on PATH, and both are relative to the process directory.
  start({{"JORV_WORKLOAD_BACKEND", "cli"}, {"FAKE_LOG", "fake.log"}, {"FAKE_DIR", "copies"}});
  auto ok = deploy(R"({"intent":"x","plan":{"name":"Web Server","version":"nginx",)"
                   R"("envVars":[{"key":"PORT","value":"80"},{"key":"PASS","value":"••••••••••••"}]}})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  // Only PORT=80 is written; the PASS entry with that value is left out of the env file.
  EXPECT_EQ(file("copies/env-file"), "PORT=80\n");
  // The env file must be readable and writable by its owner alone, with no group or other bits.
  EXPECT_EQ(fs::status(proc_->dir() / "copies/env-file").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string log = file("fake.log");
  // The tool runs as "jorvainer deploy" with a name derived from the plan name, "Web Server"
  // becoming "web-server-" plus a suffix.
  EXPECT_TRUE(log.starts_with("jorvainer deploy --name web-server-")) << log;
  EXPECT_NE(log.find(" --skip-preflight jorv-runtime-web --env-file " + proc_->dir().string() + "/jorv-express-"),
            std::string::npos)
      << log;
  // The per-deploy temporary directory holding the env file is removed after the tool has run.
  EXPECT_FALSE(expressDirsLeft());

  // A value containing a newline would inject a second line ("B=2") into the env file, so the
  // request is refused with 400 INVALID_ENV.
  auto broken = deploy(R"({"intent":"x","plan":{"name":"Web Server","envVars":[{"key":"A","value":"1\nB=2"}]}})");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.body.starts_with(R"({"success":false,"error":{"code":"INVALID_ENV",)")) << broken.body;
  EXPECT_EQ(file("fake.log"), log);  // the tool was not run again
  // Both the successful and the refused deploy leave an attestation.
  ASSERT_TRUE(ledger.server.waitForCount(2));
}

}  // namespace
}  // namespace ostrel::tests
