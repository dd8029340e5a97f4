/*
 * Exercises ControllerClient against a controller double: how settings pick the mode, the
 * configured state and the base URL, the exact body and headers of a create, how replies split
 * into values, refusals and transport failures, the static-token warning, and minted tokens with
 * the tenant fallback. The fixture points each client at the double's URL with a trailing slash
 * and gives it a static token, unless a case overrides them. It also pins the clock, so minted
 * tokens have a fixed issue time.
 */
#include "cmd/ostrel-api/workloads/controller_client.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "internal/auth/auth.hpp"
#include "platform/log/log.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/signing_test_keys.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using Values = std::map<std::string, std::string, std::less<>>;

// Settings come from a fixed map, wrapped in the shared pointer the client takes.
std::shared_ptr<const platform::settings::Source> source(Values v) {
  return std::make_shared<platform::settings::Values>(std::move(v));
}

// Puts the tenant in both workspace fields, so tenantFromContext returns it as the call's tenant.
Context tenantCtx(const std::string& tenant) {
  return auth::withWorkspace(Context::background(), std::make_shared<const auth::Workspace>(auth::Workspace{tenant, tenant}));
}

TEST(ControllerSettings, ModeConfiguredAndBaseURL) {
  struct Case {
    Values env;
    const char* mode;
    bool configured;
    const char* base;
  } cases[] = {
      {{}, "controller", false, "http://127.0.0.1:8080"},
      {{{"JORV_WORKLOAD_BACKEND", "  CLI "}}, "cli", false, "http://127.0.0.1:8080"},
      {{{"JORV_WORKLOAD_BACKEND", "clix"}}, "controller", false, "http://127.0.0.1:8080"},
      {{{"JORV_CONTROLLER_URL", "http://c:1//"}}, "controller", false, "http://c:1"},
      {{{"JORV_CONTROLLER_URL", "http://c:1/"}, {"JORV_CONTROLLER_TOKEN", "  "}}, "controller", true, "http://c:1"},
      {{{"JORV_CONTROLLER_URL", " "}, {"JORV_CONTROLLER_TOKEN", "t"}}, "controller", false, " "},
      {{{"JORV_CONTROLLER_URL", "http://c"}, {"JORV_CONTROLLER_PRINCIPAL_KEY_FILE", " /k.pem "}}, "controller", true,
       "http://c"},
      {{{"JORV_CONTROLLER_URL", "http://c"}, {"JORV_CONTROLLER_PRINCIPAL_KEY_FILE", "  "}}, "controller", false,
       "http://c"},
  };
  // The cases show that the configured check trims the URL while the base URL does not: " " is
  // returned verbatim but leaves the client unconfigured. A blank key file counts as unset.
  for (const auto& c : cases) {
    ControllerClient client(source(c.env));
    EXPECT_EQ(client.workloadBackendMode(), c.mode);
    EXPECT_EQ(client.controllerConfigured(), c.configured);
    EXPECT_EQ(client.controllerBaseURL(), c.base);
  }
}

class ControllerClientTest : public ::testing::Test {
 protected:
  // try_emplace keeps any value a case passes, so a case can blank the token or replace the URL.
  ControllerClient client(Values extra = {}, ControllerClient::Options options = {}) {
    extra.try_emplace("JORV_CONTROLLER_URL", controller.url() + "/");
    extra.try_emplace("JORV_CONTROLLER_TOKEN", "static-t");
    // The fixed clock gives every minted token the same issue time, 1700000000 seconds after the
    // epoch.
    return ControllerClient(source(std::move(extra)), options, [] { return std::chrono::system_clock::time_point(1700000000s); });
  }
  // The key is generated once per test and then reused, because later calls find the file already
  // there.
  std::string keyFile() {
    auto path = dir / "key.pem";
    if (!std::filesystem::exists(path)) {
      EXPECT_TRUE(testkeys::makeKey(testkeys::KeyKind::p256Pkcs8, path));
    }
    return path.string();
  }

  tests::kit::TempDir dir;
  tests::doubles::ControllerDouble controller;
};

TEST_F(ControllerClientTest, CreateSendsTheContainerWithOnlyItsHeaders) {
  controller.acceptStaticToken("static-t");
  ControllerContainer c{.name = "web", .image = "nginx:1", .replicas = 2, .resources = ControllerResources{.cpu = "1"},
                        .ports = {{.containerPort = 80, .protocol = "TCP"}},
                        .env = envMapToController({{"Z", "1"}, {"A", ""}, {"M", "x<y"}})};
  auto op = client().controllerCreateContainer(Context::background(), c);
  ASSERT_TRUE(op) << op.error.message();
  // The double answers this first create with opId op-1.
  EXPECT_EQ(op.value, "op-1");

  auto req = controller.server().requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/controller/v1/containers");
  EXPECT_EQ(req.body,
            R"({"apiVersion":"controller.ostrel.local/v1","kind":"Container","metadata":{"name":"web"},)"
            R"("spec":{"image":"nginx:1","replicas":2,"resources":{"cpu":"1"},"ports":[{"containerPort":80,"protocol":"TCP"}],)"
            R"("env":[{"name":"A"},{"name":"M","value":"x\u003cy"},{"name":"Z","value":"1"}]}})");
  EXPECT_EQ(req.headers.get("X-Jorv-Principal"), "static-t");
  EXPECT_EQ(req.headers.get("Content-Type"), "application/json");
  // Neither an Expect nor an Authorization header is sent; only the principal header carries the
  // token.
  EXPECT_FALSE(req.headers.has("Expect"));
  EXPECT_FALSE(req.headers.has("Authorization"));

  auto status = client().controllerContainerStatus(Context::background(), "web");
  ASSERT_TRUE(status) << status.error.message();
  EXPECT_EQ(status.value["state"], "running");
  auto get = controller.server().requests().at(1);
  EXPECT_EQ(get.path, "/controller/v1/containers/web/status");
  EXPECT_FALSE(get.headers.has("Content-Type"));
  EXPECT_EQ(get.body, "");
}

TEST_F(ControllerClientTest, OnlyTheAgreedHeadersAreSent) {
  controller.acceptStaticToken("static-t");
  ASSERT_TRUE(client().controllerCreateContainer(Context::background(), {.name = "web", .image = "i"}));
  ASSERT_TRUE(client().controllerContainerStatus(Context::background(), "web"));
  auto names = [](const tests::kit::RecordedRequest& r) {
    std::set<std::string> out;
    for (const auto& [name, value] : r.headers.fields()) {
      std::string lower = name;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      out.insert(lower);
    }
    return out;
  };
  auto reqs = controller.server().requests();
  // Header names are compared in lower case. A create adds only Content-Type and Content-Length to
  // Host and the principal header; a GET adds neither.
  EXPECT_EQ(names(reqs.at(0)), (std::set<std::string>{"host", "x-jorv-principal", "content-type", "content-length"}));
  EXPECT_EQ(names(reqs.at(1)), (std::set<std::string>{"host", "x-jorv-principal"}));
}

TEST_F(ControllerClientTest, RepliesRefusalsAndTransportFailures) {
  controller.acceptStaticToken("static-t");
  auto& srv = controller.server();
  const std::string create = "/controller/v1/containers";
  const std::string status = "/controller/v1/containers/c1/status";
  const std::string live = "/controller/v1/vms/v1/live";
  using tests::kit::CannedReply;
  struct Case {
    std::string name;
    std::string path;  // which call: create, status or live
    CannedReply reply;
    std::string op;      // create's opId
    int refused;         // refusal status, 0 when none
    std::string error;   // error text ("" when the call succeeds)
  } cases[] = {
      {"created", create, {.status = 201, .body = R"({"opId":"op-9"})"}, "op-9", 0, ""},
      {"empty object", create, {.status = 201, .body = "{}"}, "", 0, ""},
      {"not JSON", create, {.status = 200, .body = "ok"}, "", 0, ""},
      {"opId not text", create, {.status = 201, .body = R"({"opId":5})"}, "", 0, ""},
      {"conflict", create, {.status = 409, .body = "exists"}, "", 409, "controller returned 409: exists"},
      {"not found", status, {.status = 404, .body = R"({"error":"gone"})"}, "", 404,
       R"(controller returned 404: {"error":"gone"})"},
      {"server error", live, {.status = 500}, "", 500, "controller returned 500: "},
      {"array", status, {.status = 200, .body = "[]"}, "", 0, "decode " + status + ": reply is not a JSON object"},
      {"number state", status, {.status = 200, .body = R"({"state":5})"}, "", 0, ""},
      {"not JSON status", live, {.status = 200, .body = "<html>"}, "", 0, "decode " + live + ": "},
  };
  // Each case installs a canned reply on the double before the call. Create cases check the opId,
  // and GET cases check that the value is an object.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    srv.reply(c.path == create ? "POST" : "GET", c.path, c.reply);
    platform::Error err;
    std::optional<ControllerError> refused;
    if (c.path == create) {
      auto r = client().controllerCreateContainer(Context::background(), {.name = "c1", .image = "i"});
      if (r) {
        EXPECT_EQ(r.value, c.op);
      }
      err = r.error, refused = r.refused;
    } else {
      auto r = c.path == status ? client().controllerContainerStatus(Context::background(), "c1")
                                : client().controllerVMLive(Context::background(), "v1");
      if (r) {
        EXPECT_TRUE(r.value.is_object());
      }
      err = r.error, refused = r.refused;
    }
    // Error texts are matched by prefix, since the decoder's own reason after the "decode <path>:
    // " part is not fixed here.
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_TRUE(err.message().starts_with(c.error)) << err.message();
    }
    // Only the three non-2xx cases carry a refusal, and its message equals the error text. Decode
    // failures have none.
    EXPECT_EQ(refused ? refused->status : 0, c.refused);
    if (refused) {
      EXPECT_EQ(refused->message(), err.message());
    }
  }
}

TEST_F(ControllerClientTest, OverCapAndLateRepliesAreTransportFailures) {
  controller.acceptStaticToken("static-t");
  // One byte over the 32 MiB cap fails the call as a transport error, not as a refusal.
  controller.server().reply("GET", "/controller/v1/containers/big/status", {.hugeBodyBytes = (32u << 20) + 1});
  controller.server().reply("GET", "/controller/v1/containers/slow/status", {.body = "{}", .delay = 3s});
  struct Case {
    const char* id;
    ControllerClient client;
    Context ctx;
  } cases[] = {
      {"big", client(), Context::background()},  // one byte over the 32 MiB cap
      {"slow", client({}, {.timeout = 300ms}), Context::background()},
      {"slow", client(), Context::background().withTimeout(200ms)},  // the request's deadline bounds it too
  };
  // Both the client's time-out and the context deadline end the reply that is delayed by 3 s.
  // Neither outcome is a refusal.
  for (const auto& c : cases) {
    auto r = c.client.controllerContainerStatus(c.ctx, c.id);
    EXPECT_FALSE(r) << c.id;
    EXPECT_FALSE(r.refused) << c.id;
  }
}

TEST_F(ControllerClientTest, StaticTokenWarnsOnEveryCallThatNamesATenant) {
  controller.acceptStaticToken("static-t");
  // c1 is placed under the empty tenant, the tenant the double records for static-token calls.
  controller.putContainer("", "c1");
  std::ostringstream captured;
  const auto previous = platform::log::output();
  platform::log::setOutput(platform::log::streamOutput(captured));
  auto c = client();
  EXPECT_TRUE(c.controllerContainerStatus(Context::background(), "c1"));
  EXPECT_TRUE(c.controllerContainerStatus(tenantCtx("ac\"me"), "c1"));
  EXPECT_TRUE(c.controllerContainerStatus(tenantCtx("ac\"me"), "c1"));
  platform::log::setOutput(previous);
  // The tenant appears quoted, with its inner quote escaped. The anonymous first call logs
  // nothing, so two lines are expected.
  const std::string line =
      "controller principal: WARNING — tenant \"ac\\\"me\" requested but running in static-token mode; the container "
      "namespace CANNOT be scoped per tenant. Set JORV_CONTROLLER_PRINCIPAL_KEY_FILE for multi-tenant isolation.\n";
  const std::string text = captured.str();
  std::size_t count = 0;
  // Each search restarts one character past the last match, so every occurrence is counted.
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << text;
  // All three calls reach the double as tenant "", which shows that the static token cannot scope
  // them.
  EXPECT_EQ(controller.tenants(), (std::vector<std::string>{"", "", ""}));
}

TEST_F(ControllerClientTest, NoTokenNothingSent) {
  // A blank static token with no key file stops the call before any request is made.
  auto r = client({{"JORV_CONTROLLER_TOKEN", ""}}).controllerContainerStatus(Context::background(), "c1");
  EXPECT_EQ(r.error.message(), "controller token not set");
  // A key file that does not exist fails with the read error, instead of falling back to the
  // static token that is still set.
  auto broken = client({{"JORV_CONTROLLER_PRINCIPAL_KEY_FILE", (dir / "none.pem").string()}})
                    .controllerContainerStatus(Context::background(), "c1");
  EXPECT_TRUE(broken.error.message().starts_with("reading principal key: open ")) << broken.error.message();
  EXPECT_EQ(controller.server().count(), 0u);  // a broken key file never falls back to the static token
}

TEST_F(ControllerClientTest, MintedTokenWinsOverTheStaticTokenWithTheTenantFallback) {
  // The double accepts tokens signed by the test key with key id kid-7, so the client's kid must
  // match.
  controller.acceptSigningKey(keyFile(), "kid-7");
  controller.putContainer("acme", "c1");
  controller.putContainer("ostrel-dev", "c1");
  controller.putContainer("fallback", "c1");
  struct Case {
    Values extra;
    std::optional<std::string> workspace;
    std::string tenant;
  } cases[] = {
      {{}, std::nullopt, "ostrel-dev"},
      {{{"JORV_CONTROLLER_PRINCIPAL_TENANT", "fallback"}}, std::nullopt, "fallback"},
      {{{"JORV_CONTROLLER_PRINCIPAL_TENANT", "fallback"}}, "acme", "acme"},
  };
  for (auto& c : cases) {
    // The spaces around the key path check that it is trimmed before it is read.
    c.extra["JORV_CONTROLLER_PRINCIPAL_KEY_FILE"] = " " + keyFile() + " ";
    c.extra["JORV_CONTROLLER_PRINCIPAL_KID"] = "kid-7";
    auto cl = client(c.extra);
    // A workspace wins over the configured fallback, which in turn wins over the built-in
    // ostrel-dev.
    EXPECT_EQ(cl.claimTenant(c.workspace.value_or("")), c.tenant);
    auto r = cl.controllerContainerStatus(c.workspace ? tenantCtx(*c.workspace) : Context::background(), "c1");
    EXPECT_TRUE(r) << r.error.message();
  }
  // No token was refused, and each call reached its tenant in order, none of them with the static
  // token.
  EXPECT_EQ(controller.refusals(), std::vector<std::string>{});
  EXPECT_EQ(controller.tenants(), (std::vector<std::string>{"ostrel-dev", "fallback", "acme"}));
  for (const auto& req : controller.server().requests()) EXPECT_NE(req.headers.get("X-Jorv-Principal"), "static-t");

  // Each call mints afresh: the file is read every time.
  std::filesystem::remove(keyFile());
  // With the key file gone, the next call fails. This shows the key is read on every mint rather
  // than cached.
  EXPECT_FALSE(client({{"JORV_CONTROLLER_PRINCIPAL_KEY_FILE", (dir / "key.pem").string()}})
                   .controllerContainerStatus(Context::background(), "c1"));
}

}  // namespace
}  // namespace ostrel::app::workloads
