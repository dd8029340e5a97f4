/*
 * Drives both inspect handlers through a controller double over HTTP and through a jorv double on
 * PATH, checking status codes and exact JSON bodies. Each call builds fresh settings, a client and
 * deps, so cases share only the controller double and its request count.
 */
#include "cmd/ostrel-api/workloads/inspect.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/http/recorder.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/scoped_env.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;
using Values = std::map<std::string, std::string, std::less<>>;

class InspectTest : public ::testing::Test {
 protected:
  // The double accepts the token "t" that controllerMode sends.
  InspectTest() { controller.acceptStaticToken("t"); }
  // Path parameters are set by hand, since the handler is called directly without a router.
  platform::http::ResponseRecorder get(const Values& values, bool manifest, const std::string& id) {
    auto settings = std::make_shared<platform::settings::Values>(values);
    ControllerClient client(settings, {.timeout = 5s});
    InspectDeps deps{client, runner, settings};
    auto handler = manifest ? handleWorkloadManifest(deps) : handleInspectWorkload(deps);
    // The URL only labels the request; the handler reads the id from pathParams.
    auto r = platform::http::newRequest("GET", "/api/v1/workload/" + id + (manifest ? "/manifest" : "/inspect"));
    r.pathParams = {{"id", id}};
    platform::http::ResponseRecorder w;
    handler(w, r);
    return w;
  }
  Values controllerMode() { return {{"JORV_CONTROLLER_URL", controller.url()}, {"JORV_CONTROLLER_TOKEN", "t"}}; }

  tests::doubles::ControllerDouble controller;
  CliRunner runner{5s};
};

TEST_F(InspectTest, ControllerStatusObjects) {
  // The manifest's keys arrive as b then a and must come back sorted.
  controller.putContainer("", "web", R"({"state":"running","workload":"x","manifest":{"b":1,"a":null}})");
  controller.putContainer("", "bare", R"({"state":"stopped"})");
  // A manifest that is present but null must still be returned as the manifest.
  controller.putContainer("", "nul", R"({"manifest":null})");
  // A 500 from the controller must reach the client as 502 with the generic message.
  controller.server().reply("GET", "/controller/v1/containers/boom/status", {.status = 500});
  const std::string internal = R"("error":{"code":"INSPECT_ERROR","message":"An internal error occurred. Please try again."})";
  struct Case {
    bool manifest;
    std::string id;
    int status;
    std::string body;
  } cases[] = {
      {false, "web", 200, R"({"manifest":{"a":null,"b":1},"state":"running","success":true,"workload":"web"})"},
      {true, "web", 200, R"({"manifest":{"a":null,"b":1},"success":true,"workload":"web"})"},
      {true, "bare", 200, R"({"state":"stopped","success":true,"workload":"bare"})"},
      {true, "nul", 200, R"({"manifest":null,"success":true,"workload":"nul"})"},
      {false, "gone", 404, "{" + internal + R"(,"success":false,"workload":"gone"})"},
      {true, "boom", 502, "{" + internal + R"(,"success":false,"workload":"boom"})"},
      {false, "Web", 400,
       R"J({"success":false,"error":{"code":"INVALID_ID","message":"Workload ID must match [a-z0-9][a-z0-9-]{0,62} (lowercase alphanumeric and hyphens, max 63 chars)"}})J"},
      {true, "", 400, R"({"success":false,"error":{"code":"MISSING_ID","message":"Workload ID is required"}})"},
  };
  for (const auto& c : cases) {
    auto w = get(controllerMode(), c.manifest, c.id);
    EXPECT_EQ(w.code(), c.status) << c.id;
    EXPECT_EQ(w.body(), c.body + "\n") << c.id;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  }
  // Six of the eight cases reach the controller; the INVALID_ID and MISSING_ID cases stop in the
  // handler.
  EXPECT_EQ(controller.server().count(), 6u);  // nothing asked for the refused ids

  // Without settings the mode resolves to the controller, but no controller is configured, giving
  // 503.
  auto unconfigured = get({}, false, "web");
  EXPECT_EQ(unconfigured.code(), 503);
  EXPECT_TRUE(unconfigured.body().find("WORKLOAD_BACKEND_NOT_CONFIGURED") != std::string::npos);
}

TEST_F(InspectTest, CommandLineStatusFromTheProductTool) {
  // The tool double is found first on PATH, and FAKE_MODE selects what it prints or whether it
  // fails.
  tests::kit::ScopedEnv path("PATH", std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/tests/doubles/bin:" + std::getenv("PATH"));
  const Values cli = {{"JORV_WORKLOAD_BACKEND", "cli"}};
  struct Case {
    std::string mode;
    int status;
    std::string body;
  } cases[] = {
      {"good", 200, R"({"id":"web","state":"running","success":true,"workload":"web"})"},
      {"text", 200, R"({"raw_output":"NAME   STATUS","success":true,"workload":"web"})"},
      {"fail", 502, R"({"error":{"code":"INSPECT_ERROR","message":"An internal error occurred. Please try again."},"success":false,"workload":"web"})"},
  };
  for (const auto& c : cases) {
    tests::kit::ScopedEnv mode("FAKE_MODE", c.mode);
    auto w = get(cli, false, "web");
    EXPECT_EQ(w.code(), c.status) << c.mode;
    EXPECT_EQ(w.body(), c.body + "\n") << c.mode;
  }
}

}  // namespace
}  // namespace ostrel::app::workloads
