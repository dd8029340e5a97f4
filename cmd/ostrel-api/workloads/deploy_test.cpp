/*
 * Drives the deploy handler end to end against the DeployRoad doubles: a fake controller server, a
 * Corvel double, a fake runtime tool that logs its arguments, and a scratch directory. Each deploy
 * call builds fresh dependencies from the fixture's current settings, so a test can switch mode,
 * gate or enforcement between calls, while the registry and FakeSecrets persist across the calls
 * of one test. Replies are compared byte for byte where key order matters, and the doubles'
 * received calls show which checks ran before any outside call.
 */
#include "cmd/ostrel-api/workloads/deploy.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/ostrel-api/workloads/cli_deploy.hpp"
#include "internal/auth/auth.hpp"
#include "platform/http/recorder.hpp"
#include "tests/doubles/deploy_road/deploy_road.hpp"
#include "tests/kit/log_capture.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;
using platform::json::Value;
using tests::doubles::CorvelDouble;
using tests::doubles::PrepareScript;
namespace fs = std::filesystem;

// Secrets whose ciphertext "enc:<plain>" opens to <plain>.
class FakeSecrets final : public DeploySecrets {
 public:
  std::vector<secrets::EncryptedSecret> stored;
  bool withKey = true;
  // Each GetAll call is recorded as tenant/name, so a test can tell whether the secret lookup was
  // reached; mutable because GetAll is const.
  mutable std::vector<std::string> asked;

  std::vector<secrets::EncryptedSecret> GetAll(std::string_view tenant, std::string_view name) const override {
    asked.push_back(std::string(tenant) + "/" + std::string(name));
    // The same list is returned for any tenant and name.
    return stored;
  }
  platform::Result<std::string> privateKey() const override {
    // With withKey false the key lookup fails, which makes deployEnvironment skip every env
    // secret.
    if (!withKey) return platform::Error("no private key configured");
    return std::string("AGE-SECRET-KEY-1TEST");
  }
  platform::Result<std::string> Decrypt(const platform::Context&, std::string_view c, std::string_view) const override {
    // A ciphertext without the enc: prefix fails, giving a secret that does not decrypt.
    if (!c.starts_with("enc:")) return platform::Error("age decrypt failed: bad");
    return std::string(c.substr(4));
  }
  // Type defaults to env, the only type deployEnvironment merges.
  void add(std::string name, std::string ciphertext, std::string type = "env") {
    secrets::EncryptedSecret s;
    s.Name = std::move(name);
    s.Ciphertext = std::move(ciphertext);
    s.Type = std::move(type);
    stored.push_back(std::move(s));
  }
};

struct Reply {
  int status = 0;
  std::string body;
  Value json;
};

class DeployTest : public ::testing::Test, protected tests::doubles::DeployRoad {
 protected:
  void cliMode(const std::string& fakeMode = "good") {
    DeployRoad::cliMode(fakeMode);
    // The public host is set with surrounding spaces; the fixed-port reply's url shows it trimmed.
    values["JORV_PUBLIC_HOST"] = " run.example ";
  }

  // Client, gate, export control and emulated deployer are rebuilt on each call from `values`, so
  // settings changed between calls take effect; an empty tenant leaves the request without a
  // workspace.
  Reply deploy(std::string body, std::string tenant = "ws-1") {
    auto settings = std::make_shared<platform::settings::Values>(values);
    ControllerClient client(settings, {.timeout = 5s});
    Corvel gate(settings);
    auto exportControl = exportcontrol::NewService(settings);
    EmulatedDeployer emulated(dir / "emulated", runner, settings);
    auto handler = handleDeployWorkload(
        {client, registry, runner, gate, *exportControl, emulated, secrets, settings, dir / "host"});
    auto r = platform::http::newRequest("POST", "/api/v1/workload/deploy", std::move(body));
    if (!tenant.empty()) {
      r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{tenant, tenant}));
    }
    platform::http::ResponseRecorder w;
    handler(w, r);
    // Every reply, refusals included, must be labelled JSON.
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    auto json = platform::json::decodeBody(w.body());
    // A body that does not decode leaves `json` as an empty Value, while `body` still holds the
    // raw bytes.
    return {w.code(), w.body(), json ? *json : Value()};
  }

  // Shared across the deploys of one test, so registrations build up until removed.
  Registry registry;
  CliRunner runner{5s};
  std::shared_ptr<FakeSecrets> secrets = std::make_shared<FakeSecrets>();
};

// Replies from writeFailure keep success before error, carry no workload and end with a newline.
const std::string kInvalidName =
    R"J({"success":false,"error":{"code":"INVALID_NAME","message":"Workload name must match [a-z0-9][a-z0-9-]{0,62} (lowercase alphanumeric and hyphens, max 63 chars)"}})J"
    "\n";
const std::string kInvalidJSON =
    R"({"success":false,"error":{"code":"INVALID_JSON","message":"Could not parse request body"}})"
    "\n";
const std::string kInvalidPort =
    R"J({"success":false,"error":{"code":"INVALID_PORT","message":"port must be 65535 or less (0 for none)"}})J"
    "\n";

TEST_F(DeployTest, RequestChecksAnswerBeforeAnyOutsideCall) {
  controllerMode();
  // 63 characters, the longest name allowed; with one more letter it must be refused.
  const std::string name63 = "9" + std::string(62, 'a');
  // 2147483648 is 2^31 and 4294967376 is 2^32 + 80, so in a 32-bit field they would turn negative
  // and 80; the 2 MiB of padding pushes the first body past MaxDeployBody by the length of its
  // JSON.
  struct Case {
    std::string body;
    int status;
    std::string reply;  // exact, or "" for any
  } cases[] = {
      {R"({"name":"web","runtime_base":"nginx:1","env":{"A":"1"}})" + std::string(2u << 20, ' '), 400, kInvalidJSON},
      {R"({"name":"web","port":"80"})", 400, kInvalidJSON},
      {R"({"name":"web","port":1.5})", 400, kInvalidJSON},
      {R"({"name":"web","device_config":{"gpu":"yes"}})", 400, kInvalidJSON},
      {R"(["web"])", 400, kInvalidJSON},
      {R"({"runtime_base":"nginx:1"})", 400,
       R"({"success":false,"error":{"code":"MISSING_NAME","message":"Workload name is required"}})"
       "\n"},
      {R"({"name":")" + name63 + R"(a"})", 400, kInvalidName},
      {R"({"name":"-web"})", 400, kInvalidName},
      {R"({"name":"Web"})", 400, kInvalidName},
      // Ports the controller's 32-bit field would wrap, or no TCP port at all.
      {R"({"name":"web","runtime_base":"nginx:1","port":65536})", 400, kInvalidPort},
      {R"({"name":"web","runtime_base":"nginx:1","port":2147483648})", 400, kInvalidPort},
      {R"({"name":"web","runtime_base":"nginx:1","port":4294967376})", 400, kInvalidPort},
      {R"({"name":")" + name63 + R"(","runtime_base":"nginx:1"} {"trailing")", 200, ""},
  };
  for (const auto& c : cases) {
    Reply r = deploy(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80);
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply);
    }
  }
  // Only the final case, the 63-character name followed by trailing data after the first JSON
  // value, reached the secret store and the controller, each once.
  EXPECT_EQ(secrets->asked.size(), 1u);
  EXPECT_EQ(controller.server().count(), 1u);
}

TEST_F(DeployTest, ControllerReceivesTheSortedEnvironmentWithSecretsAndOnePort) {
  controllerMode();
  // B also comes in the request as 1; the secret must win.
  secrets->add("B", "enc:from-secret");
  secrets->add("A", "enc:secret-a");
  // BROKEN lacks the enc: prefix and fails to decrypt; FILE has type file and is not an env
  // secret.
  secrets->add("BROKEN", "garbage");
  secrets->add("FILE", "enc:x", "file");
  tests::kit::LogCapture log;
  // The request asks for 3 replicas, yet the spec below carries 1.
  Reply r = deploy(R"({"name":"web","runtime_base":"nginx:1","replicas":3,"port":8080,"env":{"Z":"z","B":"1"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"id":"web","mode":"container","opId":"op-1","status":"deployed","success":true,"toggleable":false,"workload":"web"})"
                    "\n");
  EXPECT_EQ(secrets->asked, std::vector<std::string>{"ws-1/web"});
  auto sent = controller.server().requestsTo("/controller/v1/containers");
  ASSERT_EQ(sent.size(), 1u);
  auto body = platform::json::decodeBody(sent[0].body);
  ASSERT_TRUE(body);
  // Env arrives sorted by name: A and B from secrets, Z from the request; neither BROKEN nor FILE
  // appears.
  EXPECT_EQ(platform::json::encode((*body)["spec"]),
            R"({"image":"nginx:1","replicas":1,"ports":[{"containerPort":8080}],"env":[{"name":"A","value":"secret-a"},)"
            R"({"name":"B","value":"from-secret"},{"name":"Z","value":"z"}]})"
            "\n");
  // The name is registered under the tenant of the request's workspace.
  EXPECT_EQ(registry.tenantOf("web"), "ws-1");

  // Without a private key the request's value stays; the deploy goes on.
  secrets->withKey = false;
  // Same secrets, no key: the request's B=1 stays and the deploy still succeeds.
  ASSERT_EQ(deploy(R"({"name":"api","runtime_base":"nginx:1","env":{"B":"1"}})").status, 200);
  body = platform::json::decodeBody(controller.server().requestsTo("/controller/v1/containers").back().body);
  EXPECT_EQ(platform::json::encode((*body)["spec"]["env"]), "[{\"name\":\"B\",\"value\":\"1\"}]\n");
  // One capture holds both deploys' lines: the decrypt failure from web and the missing-key lines
  // from api.
  const std::string lines = log.text();
  EXPECT_NE(lines.find("WARN: failed to decrypt secret \"BROKEN\" for workload web: age decrypt failed: bad (skipping)\n"),
            std::string::npos) << lines;
  EXPECT_NE(lines.find("WARN: cannot decrypt secrets for workload api: no private key configured (secrets will be skipped)\n"),
            std::string::npos) << lines;
  EXPECT_NE(lines.find("WARN: skipping secret \"A\" for workload api: no private key available\n"), std::string::npos);
}

TEST_F(DeployTest, ControllerFailuresAndMissingPieces) {
  // No mode set yet: the controller is not configured and the answer is 503.
  Reply unconfigured = deploy(R"({"name":"web","runtime_base":"nginx:1"})");
  EXPECT_EQ(unconfigured.status, 503);
  EXPECT_EQ(unconfigured.json["error"]["code"], "WORKLOAD_BACKEND_NOT_CONFIGURED");

  controllerMode();
  // Manifest only, no runtime_base, gate off: nothing can serve as the image.
  Reply noImage = deploy(R"({"name":"web","manifest":{"format_version":"2.0"}})");
  EXPECT_EQ(noImage.status, 400);
  EXPECT_EQ(noImage.body,
            R"J({"error":{"code":"MISSING_IMAGE_REF","message":"controller backend requires runtime_base (or an enabled Corvel gate) )J"
            "\xe2\x80\x94"
            R"( an inline manifest without an image reference cannot be deployed"},"success":false,"workload":"web"})"
            "\n");

  // A prior registration whose creation time must survive the failed create.
  registry.add("web", "ws-1");
  const auto first = registry.createdAt("web");
  // The controller's 409 passes through as the reply status, with its body replaced by the generic
  // message.
  controller.server().reply("POST", "/controller/v1/containers", {.status = 409, .body = "exists"});
  Reply conflict = deploy(R"({"name":"web","runtime_base":"nginx:1"})");
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body,
            R"({"error":{"code":"CONTROLLER_CREATE_FAILED","message":"An internal error occurred. Please try again."},)"
            R"("step":"deploy","success":false,"workload":"web"})"
            "\n");
  EXPECT_EQ(registry.createdAt("web"), first);
}

TEST_F(DeployTest, TheGateSendsThePrepareAndDeploysTheSignedDigest) {
  controllerMode();
  gateOn();
  // Loose spacing and 1.50 in the manifest, and spaces around the repo url.
  Reply r = deploy(R"({"name":"web","manifest": { "id" : "web", "n": 1.50 },)"
                   R"("repo":{"url":" https://git.example/r ","branch":"main"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(corvel.prepareBodies().size(), 1u);
  // The prepare body carries the manifest compacted with 1.50 kept as written, and the repo url
  // trimmed.
  EXPECT_EQ(corvel.prepareBodies()[0],
            R"({"workloadId":"web","manifest":{"id":"web","n":1.50},"repoRef":{"url":"https://git.example/r","branch":"main"},)"
            R"("publish":{},"requestedBy":"ostrel-api:192.0.2.1"})");
  auto body = platform::json::decodeBody(controller.server().requestsTo("/controller/v1/containers").at(0).body);
  // The container runs the digest; no runtime_base was sent.
  EXPECT_EQ((*body)["spec"]["image"], CorvelDouble::kDigest);

  controller.server().clearRequests();
  // With the double scripted to fail, the deploy is refused before any controller call.
  corvel.script(PrepareScript::stubFormat);
  Reply refused = deploy(R"({"name":"web","runtime_base":"nginx:1"})");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body,
            R"J({"error":{"code":"CORVEL_PREPARE_FAILED","message":"Signed prepare via Corvel failed; deploy refused (fail-closed)."},)J"
            R"("step":"prepare","success":false,"workload":"web"})"
            "\n");
  EXPECT_EQ(controller.server().count(), 0u);
}

TEST_F(DeployTest, ExportControlRefusesAnUnclassifiedImageWhenEnforcing) {
  controllerMode();
  // Enforcement on and nginx:1 without a classification: refused at step export-control with 403
  // and no controller call.
  values["JORV_EXPORT_CONTROL_ENFORCE"] = "on";
  values["LEDGER_URL"] = "http://127.0.0.1:1";
  Reply r = deploy(R"({"name":"web","runtime_base":"nginx:1"})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json["step"], "export-control");
  EXPECT_EQ(r.json["error"]["code"], "EXPORT_CONTROL_DENIED");
  EXPECT_TRUE(r.json["error"]["message"].get<std::string>().starts_with(
      "export-control: image nginx:1 has no classification; enforcement (JORV_EXPORT_CONTROL_ENFORCE=on)"));
  EXPECT_EQ(controller.server().count(), 0u);
}

TEST_F(DeployTest, CommandLineArgumentsPortsAndURL) {
  cliMode();
  // Manifests naming a container port in the tool's network hints or in Kubernetes service ports.
  const std::string hints3000 =
      R"({"format_version":"2.0","deployment_specs":{"jorvainer":{"network_hints":{"ports":[{"container":3000,"protocol":"tcp"}]}}}})";
  const std::string k8s8080 =
      R"({"format_version":"2.0","deployment_specs":{"kubernetes":{"service_ports":[{"container":8080,"protocol":"tcp"}],"resources":{}}}})";
  // Without container_port the container port is 80 unless a manifest names one, and the image
  // argument gives way to --manifest whenever a manifest is given.
  struct Case {
    std::string body;
    std::string argsBeforePort;  // the tool's arguments up to --port
    std::string containerPort;
  } cases[] = {
      {R"({"name":"web","runtime_base":"nginx:1"})", "jorvainer deploy --name web --skip-preflight nginx:1", "80"},
      {R"({"name":"web","runtime_base":"nginx:1","manifest":)" + hints3000 + "}",
       "jorvainer deploy --name web --skip-preflight --manifest ", "3000"},
      {R"({"name":"web","manifest":)" + k8s8080 + "}", "jorvainer deploy --name web --skip-preflight --manifest ", "8080"},
      {R"({"name":"web","runtime_base":"nginx:1","container_port":5000})", "jorvainer deploy --name web --skip-preflight nginx:1",
       "5000"},
      // A null manifest counts as given.
      {R"({"name":"web","runtime_base":"nginx:1","manifest":null})", "jorvainer deploy --name web --skip-preflight --manifest ",
       "80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply r = deploy(c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    // No case sets a port, so a host port is picked between 20000 and 28999.
    const auto port = r.json["port"].get<int>();
    EXPECT_GE(port, 20000);
    EXPECT_LE(port, 28999);
    const std::string log = toolLog();
    EXPECT_TRUE(log.starts_with(c.argsBeforePort)) << log;
    // The tool's last argument is --port host:container.
    EXPECT_TRUE(log.ends_with(" --port " + std::to_string(port) + ":" + c.containerPort + "\n")) << log;
    // The per-deploy temporary directory is gone after each deploy.
    EXPECT_FALSE(tempDirsLeft());
  }
  // The last case's manifest copy holds the text null.
  EXPECT_EQ(dir.read("copies/manifest"), "null");

  // A fixed port becomes the host port and appears in the url.
  Reply fixed = deploy(R"({"name":"web","runtime_base":"nginx:1","port":9000})");
  EXPECT_EQ(fixed.body, R"({"mode":"container","port":9000,"status":"deployed","success":true,"toggleable":false,)"
                        R"("url":"https://run.example/run/9000/","workload":"web"})"
                        "\n");
  EXPECT_EQ(toolLog(), "jorvainer deploy --name web --skip-preflight nginx:1 --port 9000:80\n");
  EXPECT_EQ(registry.tenantOf("web"), "ws-1");
}

TEST_F(DeployTest, CommandLineEnvFileWithSecretsIsPrivateAndGone) {
  cliMode();
  secrets->add("S", "enc:secret");
  // A value with a line break cannot go into an env file, so this secret is skipped with a
  // warning.
  secrets->add("BAD", "enc:two\nlines");
  tests::kit::LogCapture warnings;
  Reply r = deploy(R"({"name":"web","runtime_base":"nginx:1","port":9000,"env":{"A":"1","B":"x=y"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Lines are in name order; an = inside a value is allowed, only a name may not contain one.
  EXPECT_EQ(dir.read("copies/env-file"), "A=1\nB=x=y\nS=secret\n");
  EXPECT_NE(warnings.text().find("WARN: skipping secret \"BAD\" for workload web: not allowed in an env file"),
            std::string::npos);
  // The env file is readable and writable by its owner only, and its directory has mode 700.
  EXPECT_EQ(fs::status(dir / "copies/env-file").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(dir.read("copies/dir-mode"), "700\n");
  const std::string log = toolLog();
  EXPECT_TRUE(log.starts_with("jorvainer deploy --name web --skip-preflight nginx:1 --port 9000:80 --env-file ")) << log;
  EXPECT_FALSE(tempDirsLeft());

  // With the gate on the digest goes last.
  gateOn();
  // With the gate on, the image argument is the digest, placed last after the env file.
  ASSERT_EQ(deploy(R"({"name":"web","runtime_base":"nginx:1","port":9000,"manifest":{}})").status, 200);
  const std::string gated = toolLog();
  EXPECT_TRUE(gated.starts_with("jorvainer deploy --name web --skip-preflight --port 9000:80 --env-file ")) << gated;
  EXPECT_TRUE(gated.ends_with(std::string(" ") + CorvelDouble::kDigest + "\n")) << gated;
  EXPECT_FALSE(tempDirsLeft());
}

TEST_F(DeployTest, CommandLineToolOutcomes) {
  // Success modes keep the id the tool printed, null for an empty object; failing modes answer 502
  // with a string error and register nothing.
  struct Case {
    std::string mode;
    int status;
    std::string body;  // exact; "" to skip
    bool registered;
  } cases[] = {
      {"json-id", 200, R"({"id":"abc","mode":"container","port":9000,"status":"deployed",)", true},
      {"empty-object", 200, R"({"id":null,"mode":"container",)", true},
      {"good", 200, R"({"mode":"container",)", true},
      {"error-json", 502, R"({"error":"An internal error occurred. Please try again.","step":"deploy","success":false,"workload":"web"})", false},
      {"fail", 502, R"({"error":"An internal error occurred. Please try again.","step":"deploy","success":false,"workload":"web"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    cliMode(c.mode);
    // Each case starts with web unregistered.
    registry.remove("web");
    Reply r = deploy(R"({"name":"web","runtime_base":"nginx:1","port":9000})");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(c.body)) << r.body;
    // Registration follows success only.
    EXPECT_EQ(!registry.snapshot().empty(), c.registered);
  }
}

TEST_F(DeployTest, CommandLineRefusesWhatWouldBreakTheEnvFileOrTheArguments) {
  cliMode();
  // An empty name, an = or line break in a name, a carriage return or NUL in a value, and a
  // runtime_base led by '-' are each refused with 400.
  struct Case {
    std::string body;
    std::string code;
  } cases[] = {
      {R"({"name":"web","runtime_base":"nginx:1","env":{"":"x"}})", "INVALID_ENV"},
      {R"({"name":"web","runtime_base":"nginx:1","env":{"A=B":"x"}})", "INVALID_ENV"},
      {R"({"name":"web","runtime_base":"nginx:1","env":{"A\nB":"x"}})", "INVALID_ENV"},
      {R"({"name":"web","runtime_base":"nginx:1","env":{"A":"x\rINJECTED=1"}})", "INVALID_ENV"},
      {R"({"name":"web","runtime_base":"nginx:1","env":{"A":"x\u0000"}})", "INVALID_ENV"},
      {R"({"name":"web","runtime_base":"--privileged"})", "INVALID_RUNTIME_BASE"},
  };
  for (const auto& c : cases) {
    Reply r = deploy(c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.json["error"]["code"], c.code) << c.body;
    EXPECT_EQ(r.json["workload"], "web");
  }
  // These checks precede the secret lookup, so no refused request asked the store for anything.
  EXPECT_TRUE(secrets->asked.empty());

  gateOn();
  // A gate digest that starts with '-' is refused at prepare instead of reaching the tool.
  corvel.script(PrepareScript::dashDigest);
  Reply digest = deploy(R"({"name":"web","runtime_base":"nginx:1","env":{"A":"1"}})");
  EXPECT_EQ(digest.status, 502);
  EXPECT_EQ(digest.json["step"], "prepare");
  EXPECT_EQ(digest.json["error"]["code"], "CORVEL_PREPARE_FAILED");

  // None of these reached the tool, left a temporary directory or registered the workload.
  EXPECT_EQ(toolLog(), "");
  EXPECT_FALSE(tempDirsLeft());
  EXPECT_TRUE(registry.snapshot().empty());
}

TEST_F(DeployTest, EmulatedRuntimeIsHandedOffWithoutTheEnvironmentRule) {
  cliMode();
  const std::string script = dir.write("emulated.sh", "#!/bin/sh\necho \"script $*\" >> \"$FAKE_LOG\"\n").string();
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(dir / "template");
  values["JORV_EMULATED_SCRIPT"] = script;
  values["JORV_EMULATED_BASE"] = (dir / "template").string();
  // Uppercase EMULATED still selects the emulated runtime, and the env with a line break and the
  // runtime_base -x pass because the tool-road rules do not apply.
  Reply r = deploy(R"({"name":"web","runtime":"EMULATED","manifest":{},"env":{"A":"x\ny"},"runtime_base":"-x"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The emulated reply has its own shape, without workload.
  EXPECT_EQ(r.body, R"({"arch":"aarch64","id":"emulated-web","name":"emulated-web","runtime":"emulated","status":"running","success":true})"
                    "\n");
  // The script receives the emulated name, its directory under emulated/, the arch and the port
  // mapping.
  EXPECT_EQ(toolLog(), "script deploy emulated-web " + (dir / "emulated/emulated-web").string() +
                           " aarch64 --port tcp:80:80 -- /bin/sh /serve.sh\n");
  EXPECT_FALSE(tempDirsLeft());
  // Emulated deploys are not added to the registry.
  EXPECT_TRUE(registry.snapshot().empty());
}

}  // namespace
}  // namespace ostrel::app::workloads
