// Workload operations, VMs and the unified deploy on the built binary: the
// controller double behind the proxy, the ledger double on LEDGER_URL, the
// jorv and systemctl script doubles first on PATH.
#include <gtest/gtest.h>

#include "platform/json/json.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/raw_connection.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::tests {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Key k1 matches the workspace mapping that start adds to every environment.
const Headers kKey = {{"X-API-Key", "k1"}};

class Operations : public ::testing::Test {
 protected:
  // The controller accepts the token t, the same value the server gets as JORV_CONTROLLER_TOKEN.
  // The ledger answers artifact posts with 201 unless a test overrides the reply.
  Operations() {
    controller.acceptStaticToken("t");
    ledger.replyJson("POST", "/v1/artifacts", 201, R"({"digest":"sha256:x"})");
  }
  // Every start maps key k1 to workspace ws-1. serveBinary returns the chosen port together with
  // the process.
  void start(Env env) {
    env.emplace_back("JORV_WORKSPACE_MAP", "k1:ws-1:Team");
    auto served = kit::serveBinary(std::move(env));
    ASSERT_TRUE(served) << served.error().message();
    port_ = served->port;
    // Calling start a second time in one test replaces the earlier process object.
    proc_ = std::move(served->process);
  }
  // JORV_CONTROLLER_TOKEN carries the same t that the controller double accepts, and the ledger
  // credentials point at the recording server.
  Env controllerEnv() const {
    return {{"JORV_CONTROLLER_URL", controller.url()}, {"JORV_CONTROLLER_TOKEN", "t"}, {"JORV_FORCE_KVM", "1"},
            {"LEDGER_URL", ledger.url()}, {"LEDGER_API_KEY", "lk"}};
  }
  // Sends the key by default; passing {} as headers sends a request without one.
  kit::FetchResult call(std::string method, std::string_view path, std::string body = {}, Headers headers = kKey) {
    return kit::fetch("http://127.0.0.1:" + std::to_string(port_) + std::string(path),
                      {.method = std::move(method), .headers = std::move(headers), .body = std::move(body)});
  }

  doubles::ControllerDouble controller;
  kit::RecordingServer ledger;
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(Operations, EachRouteSendsItsExactRequestAndRepliesPassThrough) {
  start(controllerEnv());
  controller.putContainer("", "web");
  // Each case gives the incoming method, path and body, then the target and body the controller
  // must receive.
  const struct {
    std::string method, path, body;
    std::string target, sent;
  } cases[] = {
      {"POST", "/api/v1/workload/web/start", "", "/controller/v1/containers/web/actions", R"({"action":"start"})"},
      {"POST", "/api/v1/workload/web/stop", "", "/controller/v1/containers/web/actions", R"({"action":"stop"})"},
      {"POST", "/api/v1/workload/web/restart", "", "/controller/v1/containers/web/actions", R"({"action":"restart"})"},
      {"POST", "/api/v1/workload/web/freeze", "", "/controller/v1/containers/web/freeze", ""},
      {"POST", "/api/v1/workload/web/thaw", "", "/controller/v1/containers/web/thaw", ""},
      {"GET", "/api/v1/workload/web/logs?tail=a%26b%20c&x=1", "", "/controller/v1/containers/web/logs?tail=a%26b+c", ""},
      {"POST", "/api/v1/workload/web/exec", R"({"cmd":"ls"})", "/controller/v1/containers/web/exec", R"({"cmd":"ls"})"},
      {"GET", "/api/v1/workload/web/status", "", "/controller/v1/containers/web/status", ""},
      {"GET", "/api/v1/workload/web/console", "", "/controller/v1/containers/web/console", ""},
      {"DELETE", "/api/v1/workload/web", "", "/controller/v1/containers/web", ""},
  };
  // Clearing first lets each route be checked alone: exactly one forwarded request, with the same
  // method and the principal header equal to the token t.
  for (const auto& c : cases) {
    controller.server().clearRequests();
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 200) << c.path << " " << r.body;
    const auto got = controller.server().requests();
    ASSERT_EQ(got.size(), 1u) << c.path;
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].target, c.target);
    EXPECT_EQ(got[0].body, c.sent);
    EXPECT_EQ(got[0].headers.get("X-Jorv-Principal"), "t");
  }

  // The status, content type and body of the controller's reply must pass through unchanged.
  controller.server().reply("POST", "/controller/v1/containers/web/actions",
                            {.status = 409, .headers = {{"Content-Type", "application/problem+json"}}, .body = "busy"});
  auto conflict = call("POST", "/api/v1/workload/web/stop");
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body, "busy");
  EXPECT_EQ(conflict.headers.get("Content-Type"), "application/problem+json");
  // A 500 reply with no content type still reaches the client with a Content-Type header, but its
  // value is empty.
  controller.server().reply("POST", "/controller/v1/containers/web/thaw", {.status = 500});
  auto failed = call("POST", "/api/v1/workload/web/thaw");
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(failed.headers.has("Content-Type"));
  EXPECT_EQ(failed.headers.get("Content-Type"), "");
  EXPECT_EQ(call("GET", "/api/v1/workload/gone/console").status, 404);

  // Ids that fail the pattern reach no backend.
  controller.server().clearRequests();
  // The ids are uppercase, start with a dash, contain an encoded newline or contain an encoded
  // slash. Routing may answer 404 before the id check, which answers 400.
  for (const char* path : {"/api/v1/workload/Web/start", "/api/v1/workload/-web/start", "/api/v1/workload/web%0A/start",
                           "/api/v1/workload/a%2Fb/start"}) {
    auto r = call("POST", path);
    EXPECT_TRUE(r.status == 400 || r.status == 404) << path << " " << r.status;
    if (r.status == 400) {
      EXPECT_EQ(r.body, "{\"code\":\"INVALID_ID\",\"message\":\"invalid workload id\"}\n");
      EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  // None of the refused ids reached the controller.
  EXPECT_EQ(controller.server().count(), 0u);
}

TEST_F(Operations, UnreachableAndUnconfiguredAnswersByteForByte) {
  // Nothing listens on port 1, so forwarding fails and the server answers 502 with a generic
  // message.
  start({{"JORV_CONTROLLER_URL", "http://127.0.0.1:1"}, {"JORV_CONTROLLER_TOKEN", "t"}});
  auto down = call("POST", "/api/v1/workload/web/start");
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.body, R"({"error":"controller unreachable: An internal error occurred. Please try again."})");
  EXPECT_EQ(down.headers.get("Content-Type"), "application/json");
  // Without the key, each of these routes answers 401.
  for (const auto& [method, path] : {std::pair{"GET", "/api/v1/workload/web/logs"}, std::pair{"GET", "/api/v1/vms"},
                                     std::pair{"POST", "/api/v1/workload"}, std::pair{"DELETE", "/api/v1/vm/web"}}) {
    EXPECT_EQ(call(method, path, "", {}).status, 401) << path;
  }

  // A second server in the same test uses the cli backend with no controller token or key file.
  start({{"JORV_WORKLOAD_BACKEND", "cli"}});
  auto none = call("GET", "/api/v1/workload/web/logs");
  EXPECT_EQ(none.status, 503);
  // The body is JSON but is sent as text/plain; the test pins both exactly.
  EXPECT_EQ(none.body,
            R"({"error":"controller principal not configured; set JORV_CONTROLLER_PRINCIPAL_KEY_FILE or JORV_CONTROLLER_TOKEN"})"
            "\n");
  EXPECT_EQ(none.headers.get("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(Operations, ACutLogClosesTheConnectionWithoutAFinalChunk) {
  start(controllerEnv());
  controller.putContainer("", "web");
  // The controller double streams 4 MiB in 64 KiB pieces and drops the connection after 1 MiB.
  controller.setLog({.bytes = 4u << 20, .piece = 64 * 1024, .dropAfter = 1u << 20});
  auto c = kit::RawConnection::open(port_);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send("GET /api/v1/workload/web/logs HTTP/1.1\r\nHost: x\r\nX-API-Key: k1\r\n\r\n"));
  // Reads the raw HTTP response until the server closes the connection, with a limit of 10 s.
  const std::string got = c->readToClose(10s);
  EXPECT_TRUE(c->peerClosed());
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got.substr(0, 200);
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  // More than 512 KiB arrived, so streaming started before the cut.
  EXPECT_GT(got.size(), 512u * 1024);
  // No closing zero-length chunk was sent, which lets a client tell a cut stream from a complete
  // one.
  EXPECT_FALSE(got.ends_with("\r\n0\r\n\r\n"));

  // A whole log of 256 KiB in 16 KiB pieces with 2 ms pauses must arrive in full.
  controller.setLog({.bytes = 256 * 1024, .piece = 16 * 1024, .pause = 2ms});
  auto whole = call("GET", "/api/v1/workload/web/logs");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), 256u * 1024);
}

TEST_F(Operations, CommandLineBackend) {
  start({{"JORV_WORKLOAD_BACKEND", "cli"}, {"FAKE_LOG", "fake.log"}});
  auto ok = call("POST", "/api/v1/workload/web/freeze");
  EXPECT_EQ(ok.body, "{\"action\":\"freeze\",\"id\":\"web\",\"success\":true}\n");
  auto status = call("GET", "/api/v1/workload/web/status");
  EXPECT_EQ(status.status, 200);
  // 1048576 bytes is 1 MiB, in line with memory_raw_mb 1; 2097152 is 2 MiB.
  EXPECT_EQ(status.body,
            R"({"cpu_usage":0,"id":"web","memory_limit":2097152,"memory_raw_mb":1,"memory_usage":1048576,"mode":"container",)"
            R"("name":"web","running":true,"state":"running","status":"running"})"
            "\n");
  EXPECT_EQ(call("GET", "/api/v1/workload/ghost/status").status, 404);
  EXPECT_EQ(call("DELETE", "/api/v1/workload/web").body, "{\"action\":\"destroy\",\"id\":\"web\",\"success\":true}\n");
  EXPECT_EQ(call("GET", "/api/v1/vms").body, "{\"vms\":[]}\n");
  // Under the cli backend, VM creation answers 501.
  EXPECT_EQ(call("POST", "/api/v1/vm", R"({"name":"v","image":"i"})").status, 501);
}

TEST_F(Operations, VMsLeaveLedgerRecordsAndDeployThroughTheUnifiedRoute) {
  start(controllerEnv());
  // The mode " VM ", with spaces and uppercase, is read as vm. vcpu 2 reaches the controller
  // manifest as the string "2", and runtime_base becomes its image.
  auto created = call("POST", "/api/v1/workload", R"({"mode":" VM ","name":"vm1","runtime_base":"ubuntu:24.04","vcpu":2})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.body,
            R"({"engine":"qemu","id":"vm1","mode":"vm","name":"vm1","opId":"op-1","status":"deploying","success":true,"toggleable":true})");
  EXPECT_EQ(controller.server().requestsTo("/controller/v1/vms").at(0).body,
            R"({"apiVersion":"controller.ostrel.local/v1","kind":"VirtualMachine","metadata":{"name":"vm1"},)"
            R"("spec":{"image":"ubuntu:24.04","resources":{"cpu":"2"}}})");
  // One ledger record for the create.
  ASSERT_EQ(ledger.count(), 1u);
  // The ledger body carries the VM record as JSON escaped inside a string, which is why the quotes
  // appear as \".
  EXPECT_NE(ledger.requests()[0].body.find(R"(\"vm_name\":\"vm1\",\"action\":\"create\")"), std::string::npos);

  auto list = call("GET", "/api/v1/vms");
  EXPECT_TRUE(list.body.starts_with(R"({"vms":[{"console_serial":"","cpu_usage":0,"created_at":")")) << list.body;
  // Creating vm1 again answers 409 with the generic message.
  auto again = call("POST", "/api/v1/workload", R"({"mode":"vm","name":"vm1","image":"ubuntu:24.04"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body,
            R"({"success":false,"error":{"code":"CONTROLLER_CREATE_FAILED","message":"An internal error occurred. Please try again."}})"
            "\n");
  auto refused = call("POST", "/api/v1/workload", R"({"mode":"vm","name":"Bad","image":"i"})");
  EXPECT_EQ(refused.body,
            R"({"success":false,"error":{"code":"INVALID_NAME","message":"VM name must match [a-z0-9][a-z0-9-]{0,62}"}})"
            "\n");

  // From here on the ledger fails. Pause and delete still answer 200 because emission failure is
  // non-fatal. The count of 3 is the create, the pause and the delete.
  ledger.reply("POST", "/v1/artifacts", {.status = 500, .body = "no"});
  EXPECT_EQ(call("POST", "/api/v1/vm/vm1/pause").status, 200);
  EXPECT_EQ(call("DELETE", "/api/v1/vm/vm1").status, 200);
  EXPECT_TRUE(proc_->waitForStderr("vm-ledger: TL emission failed (non-fatal) vm=vm1 action=delete"));
  EXPECT_EQ(ledger.count(), 3u);
  EXPECT_EQ(call("GET", "/api/v1/vms").body, "{\"vms\":[]}\n");

  // Without a mode, the unified route deploys a container.
  auto container = call("POST", "/api/v1/workload", R"({"name":"web","image":"nginx:1","runtime":"emulated"})");
  EXPECT_EQ(container.body,
            R"({"id":"web","mode":"container","opId":"op-1","status":"deployed","success":true,"toggleable":true,"workload":"web"})");
}

TEST_F(Operations, VMRoutesCountAgainstTheirGroups) {
  start(controllerEnv());
  // Each of the 30 calls is refused for its id, yet the test expects each to count toward a rate
  // limit.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(call("POST", "/api/v1/workload/X/start").status, 400);
  // The DELETE is then limited, so it must share a group with the workload calls; the GET still
  // reaches the id check, so it must be counted in another group.
  EXPECT_EQ(call("DELETE", "/api/v1/vm/X").status, 429);
  EXPECT_EQ(call("GET", "/api/v1/vm/X").status, 400);
  EXPECT_EQ(controller.server().count(), 0u);
}

}  // namespace
}  // namespace ostrel::tests
