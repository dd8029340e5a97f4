/*
 * Tests for controllerListWorkloads and the list handler against a controller double. The fixture
 * builds a ControllerClient whose settings default to the double's URL and a static token. keyMode
 * switches the client to minted tokens: it writes one signing key per temp dir and has the double
 * accept it. The tests cover how each kind of controller reply shapes both the list and the
 * registry, which tenant's 404 forgets a workload, and the handler's reply for each backend mode
 * and demo setting.
 */
#include "cmd/ostrel-api/workloads/list.hpp"

#include <gtest/gtest.h>

#include "internal/auth/auth.hpp"
#include "platform/http/recorder.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/signing_test_keys.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using Strings = std::vector<std::string>;
using Values = std::map<std::string, std::string, std::less<>>;

Context tenantCtx(const std::string& tenant) {
  // The workspace id and name are both `tenant`, and this is the tenant that the list's controller
  // calls claim.
  return auth::withWorkspace(Context::background(), std::make_shared<const auth::Workspace>(auth::Workspace{tenant, tenant}));
}

Strings ids(const platform::json::Value& items) {
  Strings out;
  // Joining each id with its status as "id:status" lets one comparison check the order, the
  // membership and the states.
  for (const auto& i : items) out.push_back(i["id"].get<std::string>() + ":" + i["status"].get<std::string>());
  return out;
}

class ListTest : public ::testing::Test {
 protected:
  ControllerClient client(Values extra = {}) {
    // try_emplace keeps a URL or token the test already set and fills in the double's defaults
    // only when they are absent.
    extra.try_emplace("JORV_CONTROLLER_URL", controller.url());
    extra.try_emplace("JORV_CONTROLLER_TOKEN", "static-t");
    return ControllerClient(std::make_shared<platform::settings::Values>(std::move(extra)), {.timeout = 2s});
  }
  Values keyMode() {
    // The key file is made once per fixture, but each call still registers it with the double.
    if (!std::filesystem::exists(dir / "key.pem")) {
      EXPECT_TRUE(testkeys::makeKey(testkeys::KeyKind::p256Sec1, dir / "key.pem"));
    }
    controller.acceptSigningKey((dir / "key.pem").string());
    return {{"JORV_CONTROLLER_PRINCIPAL_KEY_FILE", (dir / "key.pem").string()}};
  }
  ControllerResult<platform::json::Value> list(const ControllerClient& c, const Context& ctx) {
    // The callback always returns true, so toggleable plays no part in these checks.
    return controllerListWorkloads(ctx, c, registry, [] { return true; });
  }

  tests::kit::TempDir dir;
  tests::doubles::ControllerDouble controller;
  Registry registry;
};

// c-ok and v-ok exist in the double. c-gone and v-gone are unknown to it, so they get 404. c-500
// and v-409 get canned refusals.
TEST_F(ListTest, NotFoundDropsOtherRefusalsDegradeAndTransportFailsTheList) {
  controller.acceptStaticToken("static-t");
  controller.putContainer("", "c-ok", R"({"state":"running","cpuPercent":1})");
  controller.putVM("", "v-ok", R"({"phase":"Stopped"})");
  controller.server().reply("GET", "/controller/v1/containers/c-500/status", {.status = 500});
  controller.server().reply("GET", "/controller/v1/vms/v-409/live", {.status = 409});
  for (const char* id : {"c-ok", "c-gone", "c-500"}) registry.add(id, "");
  registry.addKind("v-ok", kKindVM, "");
  registry.addKind("v-409", kKindVM, "");
  registry.addKind("v-gone", kKindVM, "");

  auto items = list(client(), tenantCtx("anyone"));
  ASSERT_TRUE(items) << items.error.message();
  // The items keep registry order, the 404 ids are dropped, and the refused ids appear as
  // "unknown".
  EXPECT_EQ(ids(items.value), (Strings{"c-ok:running", "c-500:unknown", "v-ok:stopped", "v-409:unknown"}));
  EXPECT_EQ(items.value[2]["mode"], "vm");
  EXPECT_EQ(registry.snapshot(), (Strings{"c-ok", "c-500", "v-ok", "v-409"}));  // static token: a 404 means gone

  // Both a body that is not an object ("[]") and a connection closed without an answer are
  // failures rather than refusals, so the whole list fails.
  for (auto reply : {tests::kit::CannedReply{.body = "[]"}, tests::kit::CannedReply{.closeWithoutAnswer = true}}) {
    controller.server().reply("GET", "/controller/v1/containers/c-ok/status", reply);
    auto failed = list(client(), Context::background());
    EXPECT_FALSE(failed);
    EXPECT_FALSE(failed.refused);
  }
}

TEST_F(ListTest, WithMintedTokensOnlyTheDeployingTenantsNotFoundForgets) {
  const Values key = keyMode();
  controller.putContainer("tenant-a", "app");
  registry.add("app", "tenant-a");

  // B's list, an anonymous list (tenant claim "ostrel-dev") and a list under
  // another fallback tenant get 404 from the controller: A's entry stays.
  auto b = list(client(key), tenantCtx("tenant-b"));
  ASSERT_TRUE(b) << b.error.message();
  EXPECT_EQ(ids(b.value), Strings{});
  // An anonymous list claims the fallback tenant rather than tenant-a, so its 404 also leaves the
  // entry.
  ASSERT_TRUE(list(client(key), Context::background()));
  EXPECT_EQ(registry.snapshot(), Strings{"app"});

  auto a = list(client(key), tenantCtx("tenant-a"));
  ASSERT_TRUE(a) << a.error.message();
  EXPECT_EQ(ids(a.value), Strings{"app:running"});

  // Once the double forgets the container, tenant-a's own list gets a 404, which removes the
  // registry entry.
  controller.forgetContainer("tenant-a", "app");
  ASSERT_TRUE(list(client(key), tenantCtx("tenant-a")));
  EXPECT_EQ(registry.snapshot(), Strings{});
  EXPECT_EQ(controller.refusals(), Strings{});
}

// With fallback tenant "shared", an anonymous list claims the same tenant that claimTenant("")
// recorded for the deploy, so its 404 forgets the entry.
TEST_F(ListTest, AnonymousListsMatchDeploysUnderTheFallbackTenant) {
  Values key = keyMode();
  key["JORV_CONTROLLER_PRINCIPAL_TENANT"] = "shared";
  registry.add("gone", client(key).claimTenant(""));
  ASSERT_TRUE(list(client(key), Context::background()));
  EXPECT_EQ(registry.snapshot(), Strings{});
}

// The cases in order: an empty URL gives 503; " 1" does not turn demo data on; "1" gives the demo
// rows with demo true; a configured controller with an empty registry gives an empty real list
// without demo keys even with demo on; a failing CLI run with demo "true" gives the empty list
// with demo false.
TEST_F(ListTest, HandlerRepliesByModeAndDemoSetting) {
  struct Case {
    Values env;
    int status;
    std::string body;  // whole body, or a prefix when it ends in "..."
  } cases[] = {
      {{{"JORV_CONTROLLER_URL", ""}},
       503,
       R"J({"success":false,"error":{"code":"WORKLOAD_BACKEND_NOT_CONFIGURED","message":"workload backend not configured: set JORV_CONTROLLER_URL and JORV_CONTROLLER_TOKEN (or JORV_WORKLOAD_BACKEND=cli for single-node dev)"}})J"
       "\n"},
      {{{"JORV_CONTROLLER_URL", ""}, {"OSTREL_DEMO_DATA", " 1"}}, 503, R"({"success":false,...)"},
      {{{"JORV_CONTROLLER_URL", ""}, {"OSTREL_DEMO_DATA", "1"}}, 200,
       R"({"demo":true,"demo_reason":"OSTREL_DEMO_DATA=1: synthetic showcase workloads, not real","result":[{"cpu_usage":1.4,...)"},
      {{{"OSTREL_DEMO_DATA", "1"}}, 200, "{\"result\":[],\"success\":true}\n"},
      {{{"JORV_WORKLOAD_BACKEND", "cli"}, {"JORV_CLI", "false"}, {"OSTREL_DEMO_DATA", "true"}}, 200,
       "{\"demo\":false,\"demo_reason\":\"no workload backend reachable; live data only\",\"result\":[],\"success\":true}\n"},
  };
  for (const auto& c : cases) {
    Values env = c.env;
    // The URL and token fill in only when a case leaves them unset, so a case's empty URL stays
    // empty.
    env.try_emplace("JORV_CONTROLLER_URL", controller.url());
    env.try_emplace("JORV_CONTROLLER_TOKEN", "static-t");
    auto settings = std::make_shared<platform::settings::Values>(env);
    ControllerClient cl(settings);
    CliRunner runner(5s);
    // Each case gets a fresh handler, but all cases share the fixture's registry, which stays
    // empty.
    auto handler = handleListWorkloads({cl, registry, runner, settings, dir.path()});
    platform::http::ResponseRecorder w;
    auto req = platform::http::newRequest("GET", "/api/v1/workloads");
    handler(w, req);
    EXPECT_EQ(w.code(), c.status) << c.body;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    if (c.body.ends_with("...")) {
      // The prefix check drops the three trailing dots before comparing.
      EXPECT_TRUE(w.body().starts_with(c.body.substr(0, c.body.size() - 3))) << w.body();
    } else {
      EXPECT_EQ(w.body(), c.body);
    }
  }
}

}  // namespace
}  // namespace ostrel::app::workloads
