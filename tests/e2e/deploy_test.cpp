// The deploy road on the built binary: the controller double, the Corvel
// double, a secret encrypted by the real `age` and added through the secrets
// API, export control from a store file with the ledger down, the jorvainer
// script double first on PATH, the Actions proxy and the inspect routes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/json/json.hpp"
#include "platform/proc/proc.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/doubles/corvel/corvel_double.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;
using Headers = std::vector<std::pair<std::string, std::string>>;
using doubles::CorvelDouble;
using doubles::PrepareScript;
namespace fs = std::filesystem;

// Default headers for call and deploy: key k1, which start() maps to workspace ws-1.
const Headers kKey = {{"X-API-Key", "k1"}};

// Runs a helper tool such as age or age-keygen with a 20 s deadline, piping input to stdin when
// any is given. A failed run is recorded as a non-fatal failure and yields an empty string, so
// later steps fail visibly.
std::string run(const std::vector<std::string>& argv, std::string_view input = {}) {
  platform::proc::Options options;
  if (!input.empty()) options.input = input;
  auto r = platform::proc::run(platform::Context::background().withTimeout(20s), argv, options);
  EXPECT_TRUE(r && !r->error()) << argv[0];
  return r ? r->out : "";
}

class Deploy : public ::testing::Test {
 protected:
  void start(Env env) {
    env.emplace_back("JORV_WORKSPACE_MAP", "k1:ws-1:Team");
    env.emplace_back("JORV_METRICS_DB", "/dev/null/metrics.db");  // no metrics poller: the tool log holds this test's calls only
    // serveBinary picks the port and starts the process; the process's directory is where the fake
    // tools write their log and copies.
    auto served = kit::serveBinary(std::move(env));
    ASSERT_TRUE(served) << served.error().message();
    port_ = served->port;
    proc_ = std::move(served->process);
    // cliEnv points FAKE_DIR at this relative directory, and the command-line tests read the
    // copied env-file, manifest and dir-mode from it.
    fs::create_directories(proc_->dir() / "copies");
  }
  // Requests default to key k1; passing {} as headers sends no key, which the anonymous manifest,
  // inspect and runs checks rely on.
  kit::FetchResult call(std::string method, std::string_view path, std::string body = {}, Headers headers = kKey) {
    return kit::fetch("http://127.0.0.1:" + std::to_string(port_) + std::string(path),
                      {.method = std::move(method), .headers = std::move(headers), .body = std::move(body)});
  }
  kit::FetchResult deploy(std::string body, Headers headers = kKey) {
    return call("POST", "/api/v1/workload/deploy", std::move(body), std::move(headers));
  }
  std::string file(const fs::path& rel) const {
    std::ifstream in(proc_->dir() / rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Reads and then deletes fake.log, so each call returns only the tool invocations since the
  // previous call; a missing log reads as empty.
  std::string toolLog() {
    std::string log = file("fake.log");
    fs::remove(proc_->dir() / "fake.log");
    return log;
  }
  // True if any jorv-deploy-* entry remains in the process directory. Tests use it to show that
  // temporary deploy directories are gone after a success, a refusal and a tool error.
  bool deployDirsLeft() const {
    for (const auto& e : fs::directory_iterator(proc_->dir())) {
      if (e.path().filename().string().starts_with("jorv-deploy-")) return true;
    }
    return false;
  }
  // The token "t" matches the one each controller test registers with acceptStaticToken.
  Env controllerEnv() const { return {{"JORV_CONTROLLER_URL", controller.url()}, {"JORV_CONTROLLER_TOKEN", "t"}}; }
  Env gateEnv() const {
    return {{"JORVOSTREL_CORVEL_DEPLOY", "on"}, {"CORVEL_ENDPOINT", corvel.url()}, {"CORVEL_API_TOKEN", "corvel-t"}};
  }
  Env cliEnv() const {
    return {{"JORV_WORKLOAD_BACKEND", "cli"}, {"FAKE_LOG", "fake.log"}, {"FAKE_DIR", "copies"}, {"JORV_PUBLIC_HOST", "run.example"}};
  }
  // Appends b after a copy of a; the order is kept in the environment handed to the binary.
  static Env join(Env a, const Env& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // The doubles are built with the fixture, before start(), so their URLs can go into the binary's
  // environment.
  doubles::ControllerDouble controller;
  CorvelDouble corvel;
  // Holds the age identity and the export-control store, apart from the process directory.
  kit::TempDir keys{"e2e-deploy-keys"};
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(Deploy, ControllerModeWithAnAgeSecretListInspectAndManifest) {
  controller.acceptStaticToken("t");
  run({"age-keygen", "-o", (keys / "key.txt").string()});
  std::string recipient = run({"age-keygen", "-y", (keys / "key.txt").string()});
  // age-keygen -y prints the recipient followed by a newline; dropping it keeps the newline out of
  // both the age -r argument and the secret's recipient field.
  recipient.pop_back();
  const std::string ciphertext = run({"age", "-r", recipient, "-a"}, "from-age");
  // The binary gets the identity file so it can decrypt the stored ciphertext when it builds the
  // deploy.
  start(join(controllerEnv(), {{"JORV_AGE_KEY_FILE", (keys / "key.txt").string()}}));

  platform::json::Value add = platform::json::Value::object();
  add["name"] = "SECRET";
  add["ciphertext"] = ciphertext;
  add["recipient"] = recipient;
  add["pre_encrypted"] = true;
  // pre_encrypted is true, so only the armored ciphertext travels through the secrets API, never
  // the plaintext.
  ASSERT_EQ(call("POST", "/api/v1/workload/web/secrets", platform::json::encode(add)).status, 201);

  auto r = deploy(R"({"name":"web","runtime_base":"nginx:1","port":8080,"replicas":3,"env":{"Z":"z","A":"a"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Only the prefix and suffix are pinned: keys come out in sorted order, and the toggleable value
  // between them is left open.
  EXPECT_TRUE(r.body.starts_with(R"({"id":"web","mode":"container","opId":"op-1","status":"deployed","success":true,"toggleable":)"))
      << r.body;
  EXPECT_TRUE(r.body.ends_with(R"(,"workload":"web"})" "\n")) << r.body;
  auto sent = platform::json::decodeBody(controller.server().requestsTo("/controller/v1/containers").at(0).body);
  // Expected spec: env entries are sorted by name (A, SECRET, Z) although the request listed Z
  // before A, and the decrypted secret appears as a plain value. The controller receives replicas
  // 1 although the request asked for 3.
  EXPECT_EQ(platform::json::encode((*sent)["spec"]),
            R"({"image":"nginx:1","replicas":1,"ports":[{"containerPort":8080}],"env":[{"name":"A","value":"a"},)"
            R"({"name":"SECRET","value":"from-age"},{"name":"Z","value":"z"}]})"
            "\n");

  auto list = call("GET", "/api/v1/workloads");
  EXPECT_TRUE(list.body.find(R"("id":"web")") != std::string::npos) << list.body;

  // The ws-1 copy serves keyed reads; the two reads below send no headers.
  controller.putContainer("ws-1", "web", R"({"state":"running","manifest":null})");
  controller.putContainer("", "web", R"({"state":"running","manifest":null})");  // anonymous: the default tenant
  EXPECT_EQ(call("GET", "/api/v1/workload/web/manifest", "", {}).body, R"({"manifest":null,"success":true,"workload":"web"})"
                                                                        "\n");
  EXPECT_EQ(call("GET", "/api/v1/workload/web/inspect", "", {}).body,
            R"({"manifest":null,"state":"running","success":true,"workload":"web"})"
            "\n");

  // From here every container POST to the controller double answers 409, and the deploy passes
  // that status through.
  controller.server().reply("POST", "/controller/v1/containers", {.status = 409});
  EXPECT_EQ(deploy(R"({"name":"web","runtime_base":"nginx:1"})").status, 409);
  // A manifest without runtime_base leaves no image to deploy, so the reply is 400
  // MISSING_IMAGE_REF.
  auto noImage = deploy(R"({"name":"web","manifest":{"id":"web"}})");
  EXPECT_EQ(noImage.status, 400);
  EXPECT_TRUE(noImage.body.starts_with(R"({"error":{"code":"MISSING_IMAGE_REF",)")) << noImage.body;
  // The decrypted value must never reach the server's stderr.
  EXPECT_FALSE(proc_->stderrText().find("from-age") != std::string::npos);
}

TEST_F(Deploy, WithoutAControllerURL) {
  // A token without JORV_CONTROLLER_URL leaves the workload backend unconfigured: 503.
  start({{"JORV_CONTROLLER_TOKEN", "t"}});
  auto r = deploy(R"({"name":"web","runtime_base":"nginx:1"})");
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(r.body.starts_with(R"({"success":false,"error":{"code":"WORKLOAD_BACKEND_NOT_CONFIGURED",)")) << r.body;
}

TEST_F(Deploy, TheGatePreparesAndFailsClosed) {
  controller.acceptStaticToken("t");
  start(join(join(controllerEnv(), gateEnv()), {{"JORV_TRUSTED_PROXIES", "127.0.0.1"}}));
  auto r = deploy(R"({"name":"web","manifest":{"id":"web","tags":["<a>"]},"repo":{"url":"https://g/r","tag":"v1"}})",
                  {{"X-API-Key", "k1"}, {"X-Forwarded-For", "203.0.113.5"}, {"X-Jorv-Principal-Subject", " alice "}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(corvel.prepareBodies().at(0),
            R"({"workloadId":"web","manifest":{"id":"web","tags":["\u003ca\u003e"]},"repoRef":{"url":"https://g/r","tag":"v1"},)"
            R"("publish":{},"requestedBy":"alice"})");
  auto sent = platform::json::decodeBody(controller.server().requestsTo("/controller/v1/containers").at(0).body);
  // The controller receives the digest returned by the Corvel double in place of a tag.
  EXPECT_EQ((*sent)["spec"]["image"], CorvelDouble::kDigest);

  // Without a trusted proxy the subject header is nobody's word.
  start(join(controllerEnv(), gateEnv()));
  // start() replaces proc_ and port_. Without JORV_TRUSTED_PROXIES the subject header is ignored,
  // and requestedBy falls back to the API identity with the peer address.
  ASSERT_EQ(deploy(R"({"name":"web","runtime_base":"nginx:1"})", {{"X-API-Key", "k1"}, {"X-Jorv-Principal-Subject", "alice"}}).status,
            200);
  EXPECT_TRUE(corvel.prepareBodies().back().ends_with(R"("requestedBy":"ostrel-api:127.0.0.1"})")) << corvel.prepareBodies().back();

  // Cleared so the zero count below covers only the refused deploy.
  controller.server().clearRequests();
  // stubFormat makes prepare answer without a signed manifest digest.
  corvel.script(PrepareScript::stubFormat);
  auto refused = deploy(R"({"name":"web","runtime_base":"nginx:1"})");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body,
            R"J({"error":{"code":"CORVEL_PREPARE_FAILED","message":"Signed prepare via Corvel failed; deploy refused (fail-closed)."},"step":"prepare","success":false,"workload":"web"})J"
            "\n");
  // Fail-closed: nothing was sent to the controller once prepare failed.
  EXPECT_EQ(controller.server().count(), 0u);
  // waitForStderr polls because the log line may be written after the response has gone out.
  EXPECT_TRUE(proc_->waitForStderr("corvel-gated deploy refused for web: corvel prepare did not return a signed manifest digest"));
}

TEST_F(Deploy, ExportControlFromTheStoreWithTheLedgerDown) {
  controller.acceptStaticToken("t");
  // The store classifies only nginx:1, as PUBLIC.
  const fs::path store = keys.write(
      "store.json", R"({"nginx:1":{"level":"PUBLIC","assignedBy":"api-user","assignedAt":"2026-01-01T00:00:00Z","reason":"r"}})");
  // LEDGER_URL points at port 1 on loopback, so the classification must come from the store file.
  start(join(controllerEnv(), {{"JORV_EXPORT_CONTROL_ENFORCE", "on"},
                               {"JORV_EXPORT_CONTROL_STORE", store.string()},
                               {"LEDGER_URL", "http://127.0.0.1:1"}}));
  EXPECT_EQ(deploy(R"({"name":"web","runtime_base":"nginx:1"})").status, 200);
  // The image reference holds a real newline (JSON \n) and is unclassified, so enforcement refuses
  // it with 403.
  auto r = deploy(R"({"name":"api","runtime_base":"ev:1\nforged"})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body,
            R"({"error":{"code":"EXPORT_CONTROL_DENIED","message":"export-control: image ev:1\nforged has no classification; )"
            R"(enforcement (JORV_EXPORT_CONTROL_ENFORCE=on) refuses unclassified images )"
            "\xe2\x80\x94"
            R"( assign a classification (PUBLIC if unrestricted) before deploying"},"step":"export-control","success":false,"workload":"api"})"
            "\n");
  // In stderr the newline appears as the two characters backslash and n; the next check confirms
  // that no raw newline precedes forged.
  ASSERT_TRUE(proc_->waitForStderr("export-control: deploy of api refused: export-control: image ev:1\\nforged has"));
  EXPECT_EQ(proc_->stderrText().find("\nforged"), std::string::npos);
}

TEST_F(Deploy, CommandLineModeArgumentsEnvFileAndRefusals) {
  start(cliEnv());
  // The jorvainer double found on PATH records its arguments in fake.log.
  auto plain = deploy(R"({"name":"web","runtime_base":"nginx:1","port":9000})");
  EXPECT_EQ(plain.body, R"({"mode":"container","port":9000,"status":"deployed","success":true,"toggleable":false,)"
                        R"("url":"https://run.example/run/9000/","workload":"web"})"
                        "\n");
  // Host port 9000 maps to container port 80, and preflight is skipped.
  EXPECT_EQ(toolLog(), "jorvainer deploy --name web --skip-preflight nginx:1 --port 9000:80\n");

  // B's value contains '=', which is accepted in values.
  auto withEnv = deploy(R"({"name":"web","runtime_base":"nginx:1","manifest":{"format_version":"2.0"},"port":9000,)"
                        R"("env":{"B":"x=y","A":"1"}})");
  ASSERT_EQ(withEnv.status, 200) << withEnv.body;
  const std::string log = toolLog();
  EXPECT_TRUE(log.starts_with("jorvainer deploy --name web --skip-preflight --manifest ")) << log;
  EXPECT_NE(log.find("/manifest.json --port 9000:80 --env-file "), std::string::npos) << log;
  // The env file is sorted by key, and only the first '=' separates a key from its value: A=1,
  // then B=x=y.
  EXPECT_EQ(file("copies/env-file"), "A=1\nB=x=y\n");
  EXPECT_EQ(file("copies/manifest"), R"({"format_version":"2.0"})");
  // The double records the deploy directory's mode while it runs (700); the env file itself is
  // checked for 0600 just below.
  EXPECT_EQ(file("copies/dir-mode"), "700\n");
  struct stat st{};
  ASSERT_EQ(::stat((proc_->dir() / "copies/env-file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(deployDirsLeft());

  // Each case is refused before the tool runs: a newline in a value, '=' in a key, and a
  // runtime_base or arch that begins with dashes.
  struct Case {
    std::string body;
    int status;
    std::string code;
  } refusals[] = {
      {R"({"name":"web","runtime_base":"nginx:1","env":{"A":"1\nB=2"}})", 400, "INVALID_ENV"},
      {R"({"name":"web","runtime_base":"nginx:1","env":{"A=B":"1"}})", 400, "INVALID_ENV"},
      {R"({"name":"web","runtime_base":"--privileged"})", 400, "INVALID_RUNTIME_BASE"},
      {R"({"name":"web","runtime":"emulated","arch":"--rm"})", 400, "INVALID_ARCH"},
  };
  for (const auto& c : refusals) {
    auto r = deploy(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_NE(r.body.find(R"("code":")" + c.code + "\""), std::string::npos) << r.body;
  }
  // The refusals left no tool call and no deploy directory behind.
  EXPECT_EQ(toolLog(), "");
  EXPECT_FALSE(deployDirsLeft());
}

TEST_F(Deploy, CommandLineToolErrorsAndTheSignedDigest) {
  // In error-json mode the double reports an error, and the server logs it as "image not found".
  start(join(cliEnv(), {{"FAKE_MODE", "error-json"}}));
  auto r = deploy(R"({"name":"web","runtime_base":"nginx:1","port":9000,"env":{"A":"1"}})");
  EXPECT_EQ(r.status, 502);
  // The client gets only a generic message; the tool's own error goes to stderr alone.
  EXPECT_EQ(r.body, R"({"error":"An internal error occurred. Please try again.","step":"deploy","success":false,"workload":"web"})"
                    "\n");
  EXPECT_TRUE(proc_->waitForStderr("jorvainer deploy returned error: image not found\n"));
  EXPECT_FALSE(deployDirsLeft());

  // With the gate on in command-line mode, the signed digest is passed to the tool in place of
  // nginx:1.
  start(join(cliEnv(), gateEnv()));
  ASSERT_EQ(deploy(R"({"name":"web","runtime_base":"nginx:1","port":9000})").status, 200);
  EXPECT_EQ(toolLog(), std::string("jorvainer deploy --name web --skip-preflight --port 9000:80 ") + CorvelDouble::kDigest + "\n");
  // With the dashDigest script, prepare fails with 502 at step "prepare" and the tool is never
  // run.
  corvel.script(PrepareScript::dashDigest);
  auto dash = deploy(R"({"name":"web","runtime_base":"nginx:1","port":9000})");
  EXPECT_EQ(dash.status, 502);
  EXPECT_NE(dash.body.find(R"("step":"prepare")"), std::string::npos);
  EXPECT_EQ(toolLog(), "");
}

TEST_F(Deploy, ActionsRoutesPassThroughToCorvel) {
  // Without CORVEL_ENDPOINT both Actions routes answer with plain-text 503 bodies.
  start({});
  auto notConfigured = call("POST", "/api/v1/actions/validate", "on: push");
  EXPECT_EQ(notConfigured.status, 503);
  EXPECT_EQ(notConfigured.body, "corvel endpoint not configured (set CORVEL_ENDPOINT to validate Actions workflows)\n");
  EXPECT_EQ(call("GET", "/api/v1/actions/runs").body, "corvel endpoint not configured\n");

  // No CORVEL_API_TOKEN is set here, so no Authorization header is forwarded upstream.
  start({{"CORVEL_ENDPOINT", corvel.url()}});
  corvel.server().reply("POST", "/api/v1/actions/validate", {.status = 200, .body = R"({"valid":true})"});
  corvel.server().reply("GET", "/api/v1/actions/runs/a b", {.status = 200, .body = R"({"id":"a b"})"});
  // The query string ?dry=1 is dropped: the upstream target carries the path only.
  auto v = call("POST", "/api/v1/actions/validate?dry=1", "on: push\n");
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(v.body, R"({"valid":true})");
  auto sent = corvel.server().requests().at(0);
  EXPECT_EQ(sent.target, "/api/v1/actions/validate");
  EXPECT_FALSE(sent.headers.has("Authorization"));
  // One byte over 1 MiB: the proxy answers "read body" and sends nothing upstream, so the count
  // stays at 2.
  EXPECT_EQ(call("POST", "/api/v1/actions/validate", std::string((1 << 20) + 1, 'x')).body, "read body\n");
  // The encoded space stays encoded in the upstream target, and the query is dropped again.
  EXPECT_EQ(call("GET", "/api/v1/actions/runs/a%20b?page=2").body, R"({"id":"a b"})");
  EXPECT_EQ(corvel.server().requests().back().target, "/api/v1/actions/runs/a%20b");
  EXPECT_EQ(corvel.server().count(), 2u);
  // Without a key the proxy route answers 401.
  EXPECT_EQ(call("GET", "/api/v1/actions/runs", "", {}).status, 401);
}

}  // namespace
}  // namespace ostrel::tests
