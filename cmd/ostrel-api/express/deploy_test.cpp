#include "cmd/ostrel-api/express/deploy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "internal/auth/auth.hpp"
#include "pkg/aicompliance/emitter.hpp"
#include "platform/http/recorder.hpp"
#include "platform/log/log.hpp"
#include "tests/doubles/attestation_ledger.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/doubles/corvel/corvel_double.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::express {
namespace {

using namespace std::chrono_literals;
using platform::json::Value;
using tests::doubles::CorvelDouble;
using tests::doubles::PrepareScript;
namespace fs = std::filesystem;

const std::string kMask(ostrel::express::kPasswordMask);

struct Reply {
  int status = 0;
  std::string body;
  Value json;
};

// A plan with the given name and version and variables, as a client sends it.
std::string planJSON(const std::string& name, const std::string& version, const std::string& envVars) {
  return R"({"name":")" + name + R"(","version":")" + version + R"(","envVars":[)" + envVars + "]}";
}

class ExpressDeploy : public ::testing::Test {
 protected:
  ExpressDeploy() { controller.acceptStaticToken("t"); }

  void controllerMode() {
    values["JORV_CONTROLLER_URL"] = controller.url();
    values["JORV_CONTROLLER_TOKEN"] = "t";
  }
  void gateOn() {
    values["JORVOSTREL_CORVEL_DEPLOY"] = "On";
    values["CORVEL_ENDPOINT"] = corvel.url();
    values["CORVEL_API_TOKEN"] = "corvel-t";
  }
  void exportControlEnforcing() {
    values["JORV_EXPORT_CONTROL_ENFORCE"] = "on";
    values["LEDGER_URL"] = "http://127.0.0.1:1";
  }
  // Command-line mode with the script doubles first on PATH, their log and
  // copies in this test's directory, and the temporary directory here too.
  void cliMode(const std::string& fakeMode = "good") {
    values["JORV_WORKLOAD_BACKEND"] = "cli";
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "copies");
    env.clear();
    env.push_back(std::make_unique<tests::kit::ScopedEnv>(
        "PATH", std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/tests/doubles/bin:" + std::getenv("PATH")));
    env.push_back(std::make_unique<tests::kit::ScopedEnv>("FAKE_LOG", (dir / "fake.log").string()));
    env.push_back(std::make_unique<tests::kit::ScopedEnv>("FAKE_DIR", (dir / "copies").string()));
    env.push_back(std::make_unique<tests::kit::ScopedEnv>("FAKE_MODE", fakeMode));
    env.push_back(std::make_unique<tests::kit::ScopedEnv>("TMPDIR", (dir / "tmp").string()));
  }
  std::string toolLog() {
    if (!fs::exists(dir / "fake.log")) return "";
    std::string log = dir.read("fake.log");
    fs::remove(dir / "fake.log");
    return log;
  }
  bool tempDirsLeft() const { return fs::exists(dir / "tmp") && !fs::is_empty(dir / "tmp"); }
  std::size_t attestations() const { return ledger.server.requestsTo("/v1/attest").size(); }

  Reply deploy(std::string body) {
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
    r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{"ws-1", "ws-1"}));
    platform::http::ResponseRecorder w;
    handler(w, r);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    auto json = platform::json::decodeBody(w.body());
    return {w.code(), w.body(), json ? *json : Value()};
  }

  tests::kit::TempDir dir;
  tests::doubles::ControllerDouble controller;
  tests::doubles::AttestationLedger ledger;
  CorvelDouble corvel;
  std::map<std::string, std::string, std::less<>> values;
  workloads::Registry registry;
  workloads::CliRunner runner{5s};
  std::vector<std::unique_ptr<tests::kit::ScopedEnv>> env;
};

std::string failure(const std::string& code, const std::string& message) {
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
  EXPECT_EQ(attestations(), 0u);
  EXPECT_EQ(controller.server().count(), 0u);
}

TEST_F(ExpressDeploy, ControllerGetsTheSortedEnvironmentWithoutMaskedOrEmptyValues) {
  controllerMode();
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
    values.clear();
    ledger.server.clearRequests();
    c.arrange();
    registry.remove("workload-12345678");
    tests::kit::LogCapture log;
    Reply r = deploy(body);
    EXPECT_EQ(r.status, c.status) << r.body;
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

}  // namespace
}  // namespace ostrel::app::express
