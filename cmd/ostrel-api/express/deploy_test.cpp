/*
 * Drives the express deploy handler through a test double of the whole deploy road: the settings
 * values, a controller server, a Corvel double, a tool runner that logs its arguments, and an
 * attestation ledger. deploy() builds fresh deps from the current values for each call, so
 * arranging a mode between calls changes the backend, the gate or export control. The tests check
 * the exact replies, what reached the controller or the tool, how many attestations were written,
 * and what was registered, across bad bodies, environment filtering, every outcome, tool output,
 * the Corvel gate and the env-file rule.
 */
#include "cmd/ostrel-api/express/deploy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "internal/auth/auth.hpp"
#include "pkg/aicompliance/emitter.hpp"
#include "platform/http/recorder.hpp"
#include "platform/log/log.hpp"
#include "tests/doubles/attestation_ledger.hpp"
#include "tests/doubles/deploy_road/deploy_road.hpp"
#include "tests/kit/log_capture.hpp"

namespace ostrel::app::express {
namespace {

using namespace std::chrono_literals;
using platform::json::Value;
using tests::doubles::CorvelDouble;
using tests::doubles::PrepareScript;
namespace fs = std::filesystem;

// The mask text the handler drops, so tests can send a masked value without spelling it out.
const std::string kMask(ostrel::express::kPasswordMask);

struct Reply {
  int status = 0;
  std::string body;
  Value json;
};

// A plan with the given name and version and variables, as a client sends it.
std::string planJSON(const std::string& name, const std::string& version, const std::string& envVars) {
  // The variables are spliced in unescaped, so callers pass ready JSON object text separated by
  // commas.
  return R"({"name":")" + name + R"(","version":")" + version + R"(","envVars":[)" + envVars + "]}";
}

class ExpressDeploy : public ::testing::Test, protected tests::doubles::DeployRoad {
 protected:
  // Turns export-control enforcement on and sets its ledger URL; with these two values the deploy
  // is refused with 403.
  void exportControlEnforcing() {
    values["JORV_EXPORT_CONTROL_ENFORCE"] = "on";
    values["LEDGER_URL"] = "http://127.0.0.1:1";
  }
  std::size_t attestations() const { return ledger.server.requestsTo("/v1/attest").size(); }

  Reply deploy(std::string body) {
    // Built from the fixture's values on each call, so a mode arranged since the last call takes
    // effect here.
    auto settings = std::make_shared<platform::settings::Values>(values);
    workloads::ControllerClient client(settings, {.timeout = 5s});
    workloads::Corvel gate(settings);
    auto exportControl = exportcontrol::NewService(settings);
    aicompliance::EmitterSettings emitterSettings;
    emitterSettings.url = ledger.url();
    ai::Advisor advisor{"1.0.0", "", aicompliance::Emitter::New(platform::log::Logger("[ai-compliance] "), emitterSettings).value()};
    auto handler = handleExpressDeploy({advisor, ostrel::express::Hosting{"apps.test", ".svc.test"}, client, registry,
                                        runner, gate, *exportControl, [](std::size_t n) {
                                          return n == 5 ? std::string("abcde") : std::string("12345678");
                                        }});
    auto r = platform::http::newRequest("POST", "/api/v1/express/deploy", std::move(body));
    // The workspace "ws-1" in the context is what ends up as the registered tenant.
    r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{"ws-1", "ws-1"}));
    platform::http::ResponseRecorder w;
    handler(w, r);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    auto json = platform::json::decodeBody(w.body());
    return {w.code(), w.body(), json ? *json : Value()};
  }

  tests::doubles::AttestationLedger ledger;
  workloads::Registry registry;
  workloads::CliRunner runner{5s};
};

std::string failure(const std::string& code, const std::string& message) {
  // Builds the exact failure reply, with the handler's trailing newline, for whole-body
  // comparison.
  return R"({"success":false,"error":{"code":")" + code + R"(","message":")" + message + "\"}}\n";
}

TEST_F(ExpressDeploy, BadBodiesAnswerBeforeTheAttestation) {
  controllerMode();
  const std::string invalid = failure("INVALID_JSON", "Could not parse request body");
  const std::string empty = failure("EMPTY_INTENT", "Intent text is required");
  const struct {
    std::string body, reply;
  } cases[] = {
      {"{", invalid},
      {R"(["redis"])", invalid},
      {R"({"intent":7})", invalid},
      {R"({"intent":"redis","plan":"Redis"})", invalid},
      {R"({"intent":"redis","plan":{"envVars":{"key":"A"}}})", invalid},
      {R"({"intent":"redis","adjustments":{"size":1.5}})", invalid},
      {R"({"intent":"redis","adjustments":{"networkPublic":"yes"}})", invalid},
      {R"({"intent":"redis","adjustments":{"envVars":[{"key":"A","value":1}]}})", invalid},
      {R"({"intent":"redis"})" + std::string(kMaxDeployBody, ' '), invalid},
      {"null", empty},
      {R"({"intent":" \t\n","plan":)" + planJSON("Redis", "7", "") + "}", empty},
  };
  for (const auto& c : cases) {
    Reply r = deploy(c.body);
    EXPECT_EQ(r.status, 400) << c.body.substr(0, 60);
    EXPECT_EQ(r.body, c.reply) << c.body.substr(0, 60);
  }
  // Every case is refused before the attestation, so the ledger and the controller saw nothing.
  EXPECT_EQ(attestations(), 0u);
  EXPECT_EQ(controller.server().count(), 0u);
}

TEST_F(ExpressDeploy, ControllerGetsTheSortedEnvironmentWithoutMaskedOrEmptyValues) {
  controllerMode();
  // Masked PASSWORD and empty EMPTY are dropped, and the second A wins, so the controller gets
  // A=second and Z=z, with A first.
  const std::string vars = R"({"key":"Z","value":"z"},{"key":"PASSWORD","value":")" + kMask +
                           R"("},{"key":"EMPTY","value":""},{"key":"A","value":"first"},{"key":"A","value":"second"})";
  Reply r = deploy(R"({"intent":"my node api","plan":)" + planJSON("API Service", "Node.js 22", vars) +
                   R"(,"adjustments":{"size":2,"storage":1.5,"networkPublic":true,"envVars":[]}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"result":{"id":"api-service-abcde","status":"running"},"success":true})"
                    "\n");
  auto sent = controller.server().requestsTo("/controller/v1/containers");
  ASSERT_EQ(sent.size(), 1u);
  auto body = platform::json::decodeBody(sent[0].body);
  EXPECT_EQ(platform::json::encode((*body)["metadata"]), R"({"name":"api-service-abcde"})"
                                                         "\n");
  EXPECT_EQ(platform::json::encode((*body)["spec"]),
            R"({"image":"jorv-runtime-node-20","replicas":1,"env":[{"name":"A","value":"second"},{"name":"Z","value":"z"}]})"
            "\n");
  EXPECT_EQ(registry.kindOf("api-service-abcde"), "container");
  EXPECT_EQ(registry.tenantOf("api-service-abcde"), "ws-1");

  // The attestation names the applied plan.
  ASSERT_EQ(attestations(), 1u);
  const std::string attested = ledger.server.requestsTo("/v1/attest")[0].body;
  EXPECT_NE(attested.find("advisor.express_deploy"), std::string::npos);
  EXPECT_NE(attested.find("applied"), std::string::npos);

  // A non-empty adjustments list replaces the plan's; no plan: the intent's.
  ASSERT_EQ(deploy(R"({"intent":"a static site","adjustments":{"envVars":[{"key":"ONLY","value":"1"}]}})").status, 200);
  body = platform::json::decodeBody(controller.server().requestsTo("/controller/v1/containers").back().body);
  EXPECT_EQ(platform::json::encode((*body)["spec"]),
            R"({"image":"jorv-runtime-web","replicas":1,"env":[{"name":"ONLY","value":"1"}]})"
            "\n");
  EXPECT_EQ((*body)["metadata"]["name"], "static-site-abcde");
}

TEST_F(ExpressDeploy, EveryOutcomeLeavesOneAttestationAndOnlySuccessRegisters) {
  // The plan name "Node.js App" gives workload-12345678, so each case looks for the same id.
  const std::string body = R"({"intent":"x","plan":)" + planJSON("Node.js App", "Node.js 22", "") + "}";
  const std::string deployFailed = "Deploy failed: An internal error occurred. Please try again.";
  struct Case {
    std::string what;
    std::function<void()> arrange;
    int status;
    std::string code;     // "" on success
    std::string logLine;  // the start of the line logged
  } cases[] = {
      {"unconfigured controller", [] {}, 503, "WORKLOAD_BACKEND_NOT_CONFIGURED", ""},
      {"export control", [&] { controllerMode(); exportControlEnforcing(); }, 403, "EXPORT_CONTROL_DENIED",
       "export-control: express deploy of workload-12345678 refused: export-control: image jorv-runtime-nod"},
      {"corvel refusal", [&] { controllerMode(); gateOn(); corvel.script(PrepareScript::stubFormat); }, 502,
       "CORVEL_PREPARE_FAILED",
       "corvel-gated express deploy refused for workload-12345678: corvel prepare did not return a signed manifest digest"},
      {"tool failure", [&] { cliMode("fail"); }, 502, "DEPLOY_ERROR",
       "Express deploy: jorvainer deploy failed (exit status 1), stderr: jorvainer: deploy failed"},
      {"tool error reply", [&] { cliMode("error-json"); }, 502, "DEPLOY_ERROR",
       "Express deploy: jorvainer returned error: image not found"},
      {"controller success", [&] { controllerMode(); }, 200, "", ""},
      {"tool success", [&] { cliMode("good"); }, 200, "", ""},
      // Last: the scripted refusal stays on the double.
      {"controller conflict",
       [&] {
         controllerMode();
         controller.server().reply("POST", "/controller/v1/containers", {.status = 409, .body = "exists"});
       },
       409, "DEPLOY_ERROR", "Express deploy: controller create failed (controller returned 409: exists)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from empty settings, so a mode from one case does not leak into the next.
    values.clear();
    ledger.server.clearRequests();
    c.arrange();
    // Removes the previous success's registration so the size check counts only this case.
    registry.remove("workload-12345678");
    tests::kit::LogCapture log;
    Reply r = deploy(body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // One attestation in every case, refusals included, because it is written before any check.
    EXPECT_EQ(attestations(), 1u);
    EXPECT_EQ(registry.snapshot().size(), c.code.empty() ? 1u : 0u);
    if (c.code.empty()) {
      EXPECT_EQ(r.body, R"({"result":{"id":"workload-12345678","status":"running"},"success":true})"
                        "\n");
      EXPECT_EQ(registry.tenantOf("workload-12345678"), "ws-1");
      continue;
    }
    EXPECT_EQ(r.json["success"], false);
    EXPECT_EQ(r.json["error"]["code"], c.code);
    EXPECT_NE(log.text().find(c.logLine), std::string::npos) << log.text();
    if (c.code == "DEPLOY_ERROR") {
      EXPECT_EQ(r.json["error"]["message"], c.what == "tool error reply" ? "image not found" : deployFailed);
    }
  }
}

TEST_F(ExpressDeploy, CommandLineArgumentsAndAPrivateEnvFileThatIsGone) {
  cliMode();
  const std::string vars = R"({"key":"PORT","value":"8080"},{"key":"DB_PASSWORD","value":")" + kMask +
                           R"("},{"key":"URL","value":"a=b"})";
  Reply r = deploy(R"({"intent":"x","plan":)" + planJSON("Flask API", "Python 3.12", vars) + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"result":{"id":"flask-api-abcde","status":"running"},"success":true})"
                    "\n");
  const std::string log = toolLog();
  // The path is checked only by its prefix and its /env suffix because the directory name ends in
  // a generated part.
  const std::string prefix = "jorvainer deploy --name flask-api-abcde --skip-preflight jorv-runtime-python-312 --env-file " +
                             (dir / "tmp").string() + "/jorv-express-";
  EXPECT_TRUE(log.starts_with(prefix)) << log;
  EXPECT_TRUE(log.ends_with("/env\n")) << log;
  EXPECT_EQ(dir.read("copies/env-file"), "PORT=8080\nURL=a=b\n");
  // The copy keeps the file's mode, only owner read and write, and the directory mode is recorded
  // as 700.
  EXPECT_EQ(fs::status(dir / "copies/env-file").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(dir.read("copies/dir-mode"), "700\n");
  // The private directory is already gone once the handler has returned.
  EXPECT_FALSE(tempDirsLeft());
  EXPECT_EQ(registry.tenantOf("flask-api-abcde"), "ws-1");

  // No variable left: no file, no directory, no --env-file.
  fs::remove(dir / "copies/env-file");
  // The only variable is masked, so nothing remains: no file, no directory and no --env-file
  // argument.
  ASSERT_EQ(deploy(R"({"intent":"x","plan":)" + planJSON("Minecraft Server", "1.21",
                                                          R"({"key":"SECRET","value":")" + kMask + R"("})") + "}")
                .status,
            200);
  EXPECT_EQ(toolLog(), "jorvainer deploy --name minecraft-server-abcde --skip-preflight jorv-runtime-minimal\n");
  EXPECT_FALSE(fs::exists(dir / "copies/env-file"));

  // A failing tool still removes the directory.
  cliMode("fail");
  // The tool fails, and the private directory is still removed.
  EXPECT_EQ(deploy(R"({"intent":"x","plan":)" + planJSON("Web Server", "nginx", R"({"key":"A","value":"1"})") + "}").status,
            502);
  EXPECT_FALSE(tempDirsLeft());
}

TEST_F(ExpressDeploy, WhatTheToolPrintsDecidesTheId) {
  const struct {
    std::string mode, id;
  } cases[] = {
      {"json-id", "abc"},                  // {"id":"abc",...}
      {"empty-object", "redis-abcde"},     // {}
      {"good", "redis-abcde"},             // not JSON
  };
  for (const auto& c : cases) {
    cliMode(c.mode);
    // Clears an earlier registration under the same id so the kind check belongs to this case.
    registry.remove(c.id);
    Reply r = deploy(R"({"intent":"x","plan":)" + planJSON("Redis", "7", "") + "}");
    ASSERT_EQ(r.status, 200) << c.mode << r.body;
    EXPECT_EQ(r.json["result"]["id"], c.id) << c.mode;
    EXPECT_EQ(registry.kindOf(c.id), "container") << c.mode;
  }
}

TEST_F(ExpressDeploy, TheGateDeploysTheSignedDigest) {
  gateOn();
  controllerMode();
  Reply r = deploy(R"({"intent":"x","plan":)" + planJSON("Redis", "7", "") + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(corvel.prepareBodies().size(), 1u);
  // The prepare request carries the workload id, a manifest built from the base image, and the
  // requester taken from the request's client address.
  EXPECT_EQ(corvel.prepareBodies()[0],
            R"({"workloadId":"redis-abcde","manifest":{"format_version":"2.0","id":"redis-abcde",)"
            R"("source_image":"jorv-runtime-minimal","version":"0.0.0"},"repoRef":{"url":""},"publish":{},)"
            R"("requestedBy":"ostrel-api:192.0.2.1"})");
  auto body = platform::json::decodeBody(controller.server().requestsTo("/controller/v1/containers").at(0).body);
  EXPECT_EQ((*body)["spec"]["image"], CorvelDouble::kDigest);

  // The tool gets the digest last, in place of the base.
  cliMode();
  ASSERT_EQ(deploy(R"({"intent":"x","plan":)" + planJSON("Redis", "7", R"({"key":"A","value":"1"})") + "}").status, 200);
  const std::string log = toolLog();
  EXPECT_TRUE(log.starts_with("jorvainer deploy --name redis-abcde --skip-preflight --env-file ")) << log;
  EXPECT_TRUE(log.ends_with(std::string("/env ") + CorvelDouble::kDigest + "\n")) << log;
  // No runtime base appears anywhere, since the digest replaced it.
  EXPECT_EQ(log.find("jorv-runtime"), std::string::npos) << log;

  // A digest the tool would read as an option never reaches it.
  corvel.script(PrepareScript::dashDigest);
  Reply dash = deploy(R"({"intent":"x","plan":)" + planJSON("Redis", "7", "") + "}");
  EXPECT_EQ(dash.status, 502);
  EXPECT_EQ(dash.json["error"]["code"], "CORVEL_PREPARE_FAILED");
  EXPECT_EQ(toolLog(), "");
  EXPECT_FALSE(tempDirsLeft());
}

TEST_F(ExpressDeploy, CommandLineRefusesAnEnvironmentThatBreaksTheFileAfterTheAttestation) {
  cliMode();
  gateOn();
  const std::string invalidEnv = failure(
      "INVALID_ENV", R"(env names must be non-empty without \"=\", CR, LF or NUL, and values without CR, LF or NUL)");
  const std::string cases[] = {
      R"({"key":"","value":"x"})",
      R"({"key":"A=B","value":"x"})",
      R"({"key":"A\nB","value":"x"})",
      R"({"key":"A\rB","value":"x"})",
      R"({"key":"A\u0000","value":"x"})",
      R"({"key":"A","value":"x\nINJECTED=1"})",
      R"({"key":"A","value":"x\r"})",
      R"({"key":"A","value":"x\u0000y"})",
  };
  for (const auto& var : cases) {
    Reply r = deploy(R"({"intent":"x","plan":)" + planJSON("Redis", "7", var) + "}");
    EXPECT_EQ(r.status, 400) << var;
    EXPECT_EQ(r.body, invalidEnv) << var;
  }
  // Eight refusals leave eight attestations, since the attestation is written before the env rule
  // is checked.
  EXPECT_EQ(attestations(), std::size(cases));
  // The env rule comes before the gate, so no prepare request was sent even with the gate on.
  EXPECT_TRUE(corvel.prepareBodies().empty());
  EXPECT_EQ(toolLog(), "");
  EXPECT_FALSE(tempDirsLeft());
  EXPECT_TRUE(registry.snapshot().empty());

  // A masked or empty value is left out before the rule is asked; the
  // controller takes any text in its JSON.
  EXPECT_EQ(deploy(R"({"intent":"x","plan":)" + planJSON("Redis", "7", R"({"key":"A\nB","value":""})") + "}").status,
            200);
  // Removed so the controller mode arranged next decides the backend instead.
  values.erase("JORV_WORKLOAD_BACKEND");
  controllerMode();
  EXPECT_EQ(deploy(R"({"intent":"x","plan":)" + planJSON("Redis", "7", R"({"key":"A","value":"x\ny"})") + "}").status,
            200);
}

}  // namespace
}  // namespace ostrel::app::express
