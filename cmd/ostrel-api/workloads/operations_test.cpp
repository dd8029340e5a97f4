/*
 * Drives every workload operation handler against a controller double and against fake
 * command-line tools placed on PATH. Each test checks the exact request sent out, the status, body
 * and Content-Type the caller gets back, and what the registry holds afterwards. The fixture
 * builds fresh settings, a ControllerClient and the handler on each call, so a change to `values`
 * between calls takes effect at once. cliMode switches to the tool backend, toolLog returns and
 * clears the commands the fakes recorded, and keyMode replaces the static token with a signing key
 * so that tenants can be told apart.
 */
#include "cmd/ostrel-api/workloads/operations.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/auth/auth.hpp"
#include "platform/http/recorder.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/signing_test_keys.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;
using Factory = platform::http::Handler (*)(OperationDeps);
using Values = std::map<std::string, std::string, std::less<>>;

// The proxy's own 502 body for an unreachable controller. It is compared byte for byte and has no
// trailing line break, unlike the proxy's other errors.
constexpr std::string_view kUnreachable =
    R"({"error":"controller unreachable: An internal error occurred. Please try again."})";

// What call returns. `type` is optional so a missing Content-Type header can be told apart from
// one sent empty.
struct Reply {
  int status = 0;
  std::string body;
  std::optional<std::string> type;  // none: no Content-Type at all
};

class OperationsTest : public ::testing::Test {
 protected:
  // The double accepts the static token "t", so every call made with the default settings sends
  // "t" as its principal header.
  OperationsTest() {
    controller.acceptStaticToken("t");
    values = {{"JORV_CONTROLLER_URL", controller.url()}, {"JORV_CONTROLLER_TOKEN", "t"}};
  }

  // The backend value carries spaces and upper case, and the tests below still expect it to select
  // the tool backend.
  void cliMode(std::string fakeMode = "good") {
    values["JORV_WORKLOAD_BACKEND"] = " CLI ";
    // Clearing first restores the earlier overrides. The new PATH is then prefixed once, and the
    // new FAKE_MODE replaces the old one instead of stacking on it.
    env.clear();
    // The doubles' bin directory goes first, so "jorv" and "systemctl" resolve to the fakes, which
    // append each command line to FAKE_LOG.
    env.push_back(std::make_unique<tests::kit::ScopedEnv>(
        "PATH", std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/tests/doubles/bin:" + std::getenv("PATH")));
    env.push_back(std::make_unique<tests::kit::ScopedEnv>("FAKE_LOG", (dir / "fake.log").string()));
    env.push_back(std::make_unique<tests::kit::ScopedEnv>("FAKE_MODE", fakeMode));
  }
  // Removing the log after reading means the next read shows only the commands run since this one.
  // The tests expect "" when nothing ran.
  std::string toolLog() {
    std::string log = dir.read("fake.log");
    std::filesystem::remove(dir / "fake.log");
    return log;
  }
  // The controller double then trusts assertions signed with this P-256 key, and the client mints
  // per-tenant assertions instead of sending the token.
  void keyMode() {
    ASSERT_TRUE(testkeys::makeKey(testkeys::KeyKind::p256Sec1, dir / "key.pem"));
    controller.acceptSigningKey((dir / "key.pem").string());
    values["JORV_CONTROLLER_PRINCIPAL_KEY_FILE"] = (dir / "key.pem").string();
  }

  // The request path is fixed and only the query is appended; the id reaches the handler through
  // pathParams alone. A non-empty tenant is attached as a workspace, and with no tenant the
  // request carries no workspace.
  Reply call(Factory factory, std::string method, std::string id, std::string query = {}, std::string body = {},
             std::string tenant = {}, std::chrono::milliseconds timeout = 5s) {
    auto settings = std::make_shared<platform::settings::Values>(values);
    ControllerClient client(settings, {.timeout = timeout});
    auto handler = factory({client, registry, runner, settings});
    auto r = platform::http::newRequest(std::move(method), "/api/v1/workload/x" + query, std::move(body));
    r.pathParams = {{"id", std::move(id)}};
    if (!tenant.empty()) {
      r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{tenant, tenant}));
    }
    platform::http::ResponseRecorder w;
    handler(w, r);
    const auto& h = w.sentHeaders();
    // Records nullopt when the handler never set Content-Type, and "" when it set an empty one.
    return {w.code(), w.body(), h.has("Content-Type") ? std::optional(std::string(h.get("Content-Type"))) : std::nullopt};
  }

  tests::kit::TempDir dir;
  tests::doubles::ControllerDouble controller;
  Values values;
  Registry registry;
  CliRunner runner{5s};
  std::vector<std::unique_ptr<tests::kit::ScopedEnv>> env;
};

// Each handler must send exactly one request, with a JSON Content-Type only when it forwards a
// body (actions and exec). Freeze drops the caller's body. Logs keep only `tail`, drop an empty
// one and re-escape its value: "a%26b%20c" decodes to "a&b c" and goes out as "a%26b+c".
TEST_F(OperationsTest, ControllerRoadSendsExactlyTheseRequests) {
  controller.putContainer("", "web");
  const struct {
    Factory handler;
    std::string method, query, body;
    std::string wantMethod, wantTarget, wantBody;
    bool typed;  // Content-Type application/json sent
  } cases[] = {
      {handleWorkloadStart, "POST", "", "", "POST", "/controller/v1/containers/web/actions", R"({"action":"start"})", true},
      {handleWorkloadStop, "POST", "", "", "POST", "/controller/v1/containers/web/actions", R"({"action":"stop"})", true},
      {handleWorkloadRestart, "POST", "", "", "POST", "/controller/v1/containers/web/actions", R"({"action":"restart"})", true},
      {handleWorkloadFreeze, "POST", "", "ignored", "POST", "/controller/v1/containers/web/freeze", "", false},
      {handleWorkloadThaw, "POST", "", "", "POST", "/controller/v1/containers/web/thaw", "", false},
      {handleWorkloadConsole, "GET", "", "", "GET", "/controller/v1/containers/web/console", "", false},
      {handleWorkloadExec, "POST", "", R"({"cmd":["ls"]})", "POST", "/controller/v1/containers/web/exec", R"({"cmd":["ls"]})", true},
      {handleWorkloadLogs, "GET", "?tail=100&since=1", "", "GET", "/controller/v1/containers/web/logs?tail=100", "", false},
      {handleWorkloadLogs, "GET", "?tail=", "", "GET", "/controller/v1/containers/web/logs", "", false},
      {handleWorkloadLogs, "GET", "?tail=a%26b%20c", "", "GET", "/controller/v1/containers/web/logs?tail=a%26b+c", "", false},
      {handleWorkloadStatus, "GET", "", "", "GET", "/controller/v1/containers/web/status", "", false},
      {handleWorkloadDelete, "DELETE", "", "", "DELETE", "/controller/v1/containers/web", "", false},
  };
  // Clearing the recorded requests first leaves `got` holding only this case's request.
  for (const auto& c : cases) {
    controller.server().clearRequests();
    const Reply reply = call(c.handler, c.method, "web", c.query, c.body);
    EXPECT_EQ(reply.status, 200) << c.wantTarget << " " << reply.body;
    const auto got = controller.server().requests();
    ASSERT_EQ(got.size(), 1u) << c.wantTarget;
    EXPECT_EQ(got[0].method, c.wantMethod);
    EXPECT_EQ(got[0].target, c.wantTarget);
    EXPECT_EQ(got[0].body, c.wantBody) << c.wantTarget;
    EXPECT_EQ(got[0].headers.get("X-Jorv-Principal"), "t");
    EXPECT_EQ(got[0].headers.has("Content-Type"), c.typed) << c.wantTarget;
    if (c.typed) {
      EXPECT_EQ(got[0].headers.get("Content-Type"), "application/json");
    }
  }
}

// Status, body and the controller's Content-Type come back unchanged, errors included.
TEST_F(OperationsTest, ControllerRepliesPassThroughUnchanged) {
  auto& server = controller.server();
  server.reply("POST", "/controller/v1/containers/web/actions",
               {.status = 409, .headers = {{"Content-Type", "application/problem+json"}}, .body = "{\"busy\":1}"});
  server.reply("GET", "/controller/v1/containers/web/console", {.status = 500, .body = "boom"});
  server.reply("POST", "/controller/v1/containers/web/thaw", {.status = 202});
  server.reply("GET", "/controller/v1/containers/web/logs", {.status = 200, .hugeBodyBytes = 3u << 20});

  Reply conflict = call(handleWorkloadStart, "POST", "web");
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body, "{\"busy\":1}");
  EXPECT_EQ(conflict.type, "application/problem+json");

  Reply failed = call(handleWorkloadConsole, "GET", "web");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "boom");
  EXPECT_EQ(failed.type, "text/plain; charset=utf-8");

  // Without a type from the controller the caller gets an empty one, not a guess.
  Reply untyped = call(handleWorkloadThaw, "POST", "web");
  EXPECT_EQ(untyped.status, 202);
  EXPECT_EQ(untyped.body, "");
  EXPECT_EQ(untyped.type, "");
  // The double has no container "nope"; its own 404 body is passed on as it is.
  Reply unknown = call(handleWorkloadFreeze, "POST", "nope");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"not found"})");

  // The whole 3 MiB (3 × 1048576 = 3145728 bytes) reaches the caller.
  Reply big = call(handleWorkloadLogs, "GET", "web");
  EXPECT_EQ(big.body.size(), 3u << 20);
}

// Each misconfiguration is answered by the proxy itself before any controller call, with the same
// bytes from start, logs and delete. A URL with a leading space fails the proxy's URL check, and
// port 1 gives no reply. Every call passes "POST", because each handler sends its own method
// whatever the caller used.
TEST_F(OperationsTest, ProxyFailuresAnswerTheirOwnBytes) {
  const struct {
    Values env;
    int status;
    std::string body;
    std::string type;
  } cases[] = {
      {{{"JORV_CONTROLLER_TOKEN", ""}},
       503,
       R"({"error":"controller principal not configured; set JORV_CONTROLLER_PRINCIPAL_KEY_FILE or JORV_CONTROLLER_TOKEN"})"
       "\n",
       "text/plain; charset=utf-8"},
      {{{"JORV_CONTROLLER_PRINCIPAL_KEY_FILE", "/nonexistent/key.pem"}},
       500,
       "{\"error\":\"failed to mint controller principal assertion\"}\n",
       "text/plain; charset=utf-8"},
      {{{"JORV_CONTROLLER_URL", " http://controller.invalid"}},
       500,
       "{\"error\":\"failed to build controller request\"}\n",
       "text/plain; charset=utf-8"},
      {{{"JORV_CONTROLLER_URL", "http://127.0.0.1:1"}}, 502, std::string(kUnreachable), "application/json"},
  };
  // Resetting to `base` for each case keeps one case's override from leaking into the next.
  const Values base = values;
  for (const auto& c : cases) {
    values = base;
    for (const auto& [k, v] : c.env) values[k] = v;
    for (Factory f : {handleWorkloadStart, handleWorkloadLogs, handleWorkloadDelete}) {
      Reply r = call(f, "POST", "web");
      EXPECT_EQ(r.status, c.status) << c.body;
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.type, c.type) << c.body;
    }
  }
}

// With the tool backend active, both backends would record a call. The zero request count and the
// empty tool log prove that no id reached either one. The ids cover upper case, a leading hyphen,
// 64 characters, a newline, a slash, the empty id and a space.
TEST_F(OperationsTest, InvalidIDsNeverReachABackend) {
  cliMode();
  const std::string ids[] = {"Web", "-web", std::string(64, 'a'), "web\n", "a/b", "", "we b"};
  for (const auto& id : ids) {
    for (Factory f : {handleWorkloadStart, handleWorkloadDelete, handleWorkloadLogs, handleWorkloadStatus,
                      handleWorkloadExec, handleWorkloadConsole}) {
      Reply r = call(f, "POST", id);
      EXPECT_EQ(r.status, 400) << id;
      EXPECT_EQ(r.body, "{\"code\":\"INVALID_ID\",\"message\":\"invalid workload id\"}\n");
      EXPECT_FALSE(r.type) << "the handler sets no type";
    }
  }
  EXPECT_EQ(controller.server().count(), 0u);
  EXPECT_EQ(toolLog(), "");

  // 62 + 1 = 63 characters ending in a hyphen is accepted, while the 64-character id above was
  // refused.
  const std::string longest = std::string(62, 'a') + "-";
  EXPECT_EQ(call(handleWorkloadStart, "POST", longest).status, 200);
  EXPECT_EQ(toolLog(), "jorv start " + longest + "\n");
}

// A body of exactly 65536 bytes is forwarded whole. At 65537 the caller gets the unreachable 502,
// and the count staying at 1 shows that no second request reached the controller.
TEST_F(OperationsTest, ExecBodyIsCappedAt64KiB) {
  controller.putContainer("", "web");
  Reply exact = call(handleWorkloadExec, "POST", "web", "", std::string(MaxExecBody, 'e'));
  EXPECT_EQ(exact.status, 200);
  ASSERT_EQ(controller.server().count(), 1u);
  EXPECT_EQ(controller.server().requests()[0].body.size(), MaxExecBody);

  Reply over = call(handleWorkloadExec, "POST", "web", "", std::string(MaxExecBody + 1, 'e'));
  EXPECT_EQ(over.status, 502);
  EXPECT_EQ(over.body, kUnreachable);
  EXPECT_EQ(controller.server().count(), 1u);
}

// A reply that breaks after it began must make the handler throw AbortHandler, not finish
// normally. In the second case 1 MiB in 1 KiB pieces with 50 ms pauses needs about 1024 × 50 ms ≈
// 51 s, far past the 400 ms limit. The third case needs 10 × 5 ms.
TEST_F(OperationsTest, ACutReplyEndsTheConnectionInsteadOfCompleting) {
  controller.putContainer("", "web");
  // Dropped by the controller after 256 KiB.
  controller.setLog({.bytes = 1u << 20, .piece = 16 * 1024, .dropAfter = 256 * 1024});
  EXPECT_THROW(call(handleWorkloadLogs, "GET", "web"), platform::http::AbortHandler);
  // Still streaming when the client's time limit runs out.
  controller.setLog({.bytes = 1u << 20, .piece = 1024, .pause = 50ms});
  EXPECT_THROW(call(handleWorkloadLogs, "GET", "web", "", "", "", 400ms), platform::http::AbortHandler);
  // A whole slow log streams through, flushed piece by piece.
  controller.setLog({.bytes = 10 * 1024, .piece = 1024, .pause = 5ms});
  Reply whole = call(handleWorkloadLogs, "GET", "web");
  EXPECT_EQ(whole.body.size(), 10u * 1024);
  EXPECT_EQ(whole.type, "text/plain; charset=utf-8");
}

// In tool mode each action runs "jorv <verb> <id>" and answers a JSON success record. The "fail"
// fake's stderr ends up in the 502 message, and no request reaches the controller.
TEST_F(OperationsTest, CommandLineRoad) {
  cliMode();
  const struct {
    Factory handler;
    std::string method, verb;
  } cases[] = {
      {handleWorkloadStart, "POST", "start"},     {handleWorkloadStop, "POST", "stop"},
      {handleWorkloadRestart, "POST", "restart"}, {handleWorkloadFreeze, "POST", "freeze"},
      {handleWorkloadThaw, "POST", "thaw"},       {handleWorkloadDelete, "DELETE", "destroy"},
  };
  for (const auto& c : cases) {
    Reply ok = call(c.handler, c.method, "web");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"action\":\"" + c.verb + "\",\"id\":\"web\",\"success\":true}\n");
    EXPECT_EQ(ok.type, "application/json");
    EXPECT_EQ(toolLog(), "jorv " + c.verb + " web\n");
  }
  cliMode("fail");
  Reply failed = call(handleWorkloadRestart, "POST", "web");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body,
            R"({"success":false,"error":{"code":"CLI_ACTION_FAILED","message":"jorv restart web failed: jorv: backend down"}})"
            "\n");
  EXPECT_EQ(controller.server().count(), 0u);

  // Logs, exec and console still go to the controller; without a principal they say so.
  controller.putContainer("", "web");
  // Logs, exec and console use the controller even in tool mode, hence three requests. Once the
  // token is emptied, console gets the proxy's 503.
  for (Factory f : {handleWorkloadLogs, handleWorkloadExec, handleWorkloadConsole}) {
    EXPECT_EQ(call(f, "POST", "web").status, 200);
  }
  EXPECT_EQ(controller.server().count(), 3u);
  values["JORV_CONTROLLER_TOKEN"] = "";
  EXPECT_EQ(call(handleWorkloadConsole, "GET", "web").status, 503);
}

// Host status runs systemctl show on the unit "jorvainer-<id>". memory_raw_mb is memory_usage in
// MiB: 3145728 / 1048576 = 3.
TEST_F(OperationsTest, StatusFromTheHostUnlessTheControllerIsConfigured) {
  cliMode();
  Reply host = call(handleWorkloadStatus, "GET", "mem3");
  EXPECT_EQ(host.status, 200);
  EXPECT_EQ(host.body,
            R"({"cpu_usage":0,"id":"mem3","memory_limit":0,"memory_raw_mb":3,"memory_usage":3145728,"mode":"container",)"
            R"("name":"mem3","running":true,"state":"running","status":"running"})"
            "\n");
  EXPECT_EQ(toolLog(),
            "systemctl show jorvainer-mem3 -p MemoryCurrent -p MemoryMax -p LoadState -p ActiveState\n");
  Reply stopped = call(handleWorkloadStatus, "GET", "api");
  EXPECT_NE(stopped.body.find(R"("memory_raw_mb":0.5,)"), std::string::npos) << stopped.body;
  EXPECT_NE(stopped.body.find(R"("running":false,"state":"stopped","status":"stopped")"), std::string::npos);

  // The controller backend without a controller reads the host too.
  values = {{"JORV_CONTROLLER_TOKEN", "t"}};
  Reply missing = call(handleWorkloadStatus, "GET", "ghost");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"code\":\"NOT_FOUND\",\"message\":\"workload not found\"}\n");
  EXPECT_EQ(missing.type, "application/json");
  EXPECT_EQ(controller.server().count(), 0u);
}

// Only a confirmed removal forgets the entry: a 2xx, a 404 under the static token, or a tool run
// that succeeded. A controller 500, a connection closed without an answer, and a failed tool run
// all keep it.
TEST_F(OperationsTest, DeleteForgetsOnlyWhatIsGone) {
  auto& server = controller.server();
  const auto kept = [&](const std::string& id) {
    auto ids = registry.snapshot();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  registry.add("web", "");
  server.reply("DELETE", "/controller/v1/containers/web", {.status = 500, .body = "down"});
  EXPECT_EQ(call(handleWorkloadDelete, "DELETE", "web").status, 500);
  EXPECT_TRUE(kept("web"));
  server.reply("DELETE", "/controller/v1/containers/web", {.closeWithoutAnswer = true});
  EXPECT_EQ(call(handleWorkloadDelete, "DELETE", "web").status, 502);
  EXPECT_TRUE(kept("web"));
  server.reply("DELETE", "/controller/v1/containers/web", {.status = 204});
  EXPECT_EQ(call(handleWorkloadDelete, "DELETE", "web").status, 204);
  EXPECT_FALSE(kept("web"));

  registry.add("gone", "");
  EXPECT_EQ(call(handleWorkloadDelete, "DELETE", "gone").status, 404);  // static token: a 404 means gone
  EXPECT_FALSE(kept("gone"));

  cliMode("fail");
  registry.add("web", "");
  EXPECT_EQ(call(handleWorkloadDelete, "DELETE", "web").status, 502);
  EXPECT_TRUE(kept("web"));
  cliMode();
  EXPECT_EQ(call(handleWorkloadDelete, "DELETE", "web").status, 200);
  EXPECT_FALSE(kept("web"));
}

// Under key mode, the 404 that ws-b gets for ws-a's container does not forget the entry, because
// the entry is recorded for ws-a. The tenants list shows that each request carried its own
// caller's workspace.
TEST_F(OperationsTest, OneWorkspacesDeleteNeverForgetsAnothers) {
  keyMode();
  controller.putContainer("ws-a", "app");
  registry.add("app", "ws-a");
  EXPECT_EQ(call(handleWorkloadDelete, "DELETE", "app", "", "", "ws-b").status, 404);
  EXPECT_EQ(registry.snapshot(), std::vector<std::string>{"app"});
  EXPECT_TRUE(controller.hasContainer("ws-a", "app"));

  EXPECT_EQ(call(handleWorkloadDelete, "DELETE", "app", "", "", "ws-a").status, 200);
  EXPECT_EQ(registry.snapshot(), std::vector<std::string>{});
  EXPECT_FALSE(controller.hasContainer("ws-a", "app"));
  EXPECT_EQ(controller.tenants(), (std::vector<std::string>{"ws-b", "ws-a"}));
}

}  // namespace
}  // namespace ostrel::app::workloads
