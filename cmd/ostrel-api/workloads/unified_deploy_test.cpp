#include "cmd/ostrel-api/workloads/unified_deploy.hpp"

#include <gtest/gtest.h>

#include "cmd/ostrel-api/workloads/deploy.hpp"
#include "platform/http/recorder.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;
using platform::http::Handler;

// A deploy handler that keeps what it was given and answers as scripted.
struct FakeDeploy {
  std::string body, type;
  int calls = 0;
  int status = 200;
  std::string reply = "{\"success\":true,\"id\":\"web\",\"toggleable\":true}\n";
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};

  Handler handler() {
    return [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
      ++calls;
      body = r.readBody(4u << 20).data;
      type = std::string(r.headers.get("Content-Type"));
      for (const auto& [k, v] : headers) w.header().add(k, v);
      w.writeHeader(status);
      w.write(reply);
    };
  }
};

struct Reply {
  int status;
  std::string body;
  std::string type;
};

Reply run(const Handler& h, std::string body) {
  auto r = platform::http::newRequest("POST", "/api/v1/workload", std::move(body));
  platform::http::ResponseRecorder w;
  h(w, r);
  return {w.code(), w.body(), std::string(w.sentHeaders().get("Content-Type"))};
}

TEST(UnifiedDeploy, ModeAliases) {
  const struct {
    std::string mode;
    std::string kind;
  } cases[] = {{"vm", "vm"},          {" VirtualMachine ", "vm"}, {"JORVVISOR", "vm"}, {"virtual-machine", "vm"},
               {"docker", "container"}, {"vm2", "container"},       {"", "container"},   {"virtual machine", "container"}};
  for (const auto& c : cases) EXPECT_EQ(normalizeMode(c.mode), c.kind) << c.mode;
}

TEST(UnifiedDeploy, RewritesTheRequestForEachKind) {
  FakeDeploy container, vm;
  const Handler h = handleUnifiedDeploy(container.handler(), vm.handler(), [] { return false; });
  const struct {
    std::string body;
    FakeDeploy* target;
    std::string want;
  } cases[] = {
      {R"({"mode":"vm","name":"v","image":"img","runtime_base":"base","vcpu":2,"tpm":true,"ports":[{"port":22}],"env":{"A":"1"},"replicas":3})",
       &vm,
       R"({"name":"v","image":"img","engine":"","display":"","vcpu":2,"memory_mb":0,"disk_size":"","firmware":"","tpm":true,"bridge":"","ports":[{"port":22,"protocol":""}],"cloud_init_user_data":""})"},
      {R"({"mode":"vm","name":"v","runtime_base":"base"})", &vm,
       R"({"name":"v","image":"base","engine":"","display":"","vcpu":0,"memory_mb":0,"disk_size":"","firmware":"","tpm":false,"bridge":"","ports":[],"cloud_init_user_data":""})"},
      {R"({"name":"c","image":"img","runtime_base":"base","env":{"A":"1"},"port":8080,"replicas":2,"runtime":"emulated","arch":"x","manifest":{ "b" : [1, 2.50] },"engine":"qemu"})",
       &container,
       R"({"manifest":{"b":[1,2.50]},"name":"c","runtime_base":"base","replicas":2,"env":{"A":"1"},"port":8080})"},
      {R"({"mode":"docker","name":"c","image":"img"})", &container,
       R"({"name":"c","runtime_base":"img","replicas":0,"env":{},"port":0})"},
  };
  for (const auto& c : cases) {
    const int before = c.target->calls;
    Reply r = run(h, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(c.target->calls, before + 1) << c.body;
    EXPECT_EQ(c.target->body, c.want);
    EXPECT_EQ(c.target->type, "application/json");
  }
}

TEST(UnifiedDeploy, AnnotatesSuccessAndPassesEverythingElse) {
  FakeDeploy container, vm;
  bool toggle = true;
  const Handler h = handleUnifiedDeploy(container.handler(), vm.handler(), [&] { return toggle; });

  container.reply = "{\"success\":true,\"id\":\"web\",\"toggleable\":false,\"a\":\"<\"}\n";
  Reply ok = run(h, R"({"name":"web"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":"\u003c","id":"web","mode":"container","success":true,"toggleable":true})");
  EXPECT_EQ(ok.type, "application/json");

  vm.reply = "{\"mode\":\"kept\",\"success\":true}";
  toggle = false;
  EXPECT_EQ(run(h, R"({"mode":"vm","name":"v"})").body, R"({"mode":"kept","success":true,"toggleable":false})");

  const struct {
    int status;
    std::string reply;
  } unchanged[] = {
      {400, "{\"success\":false,\"error\":{\"code\":\"INVALID_NAME\",\"message\":\"VM name must match [a-z0-9][a-z0-9-]{0,62}\"}}\n"},
      {409, "{\"success\":false}\n"},
      {200, "[1,2]\n"},
      {200, ""},
      {201, "not json"},
  };
  for (const auto& c : unchanged) {
    vm.status = c.status;
    vm.reply = c.reply;
    vm.headers = {{"Content-Type", "application/json"}, {"X-Extra", "one"}, {"x-extra", "two"}};
    auto r = platform::http::newRequest("POST", "/api/v1/workload", R"({"mode":"vm","name":"v"})");
    platform::http::ResponseRecorder w;
    h(w, r);
    EXPECT_EQ(w.code(), c.status);
    EXPECT_EQ(w.body(), c.reply);
    EXPECT_EQ(w.sentHeaders().values("X-Extra"), std::vector<std::string_view>{"two"});
  }
}

TEST(UnifiedDeploy, OwnRefusals) {
  FakeDeploy container, vm;
  const Handler h = handleUnifiedDeploy(container.handler(), vm.handler(), [] { return false; });
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {std::string(MaxDeployBody + 1, ' '),
       "{\"success\":false,\"error\":{\"code\":\"INVALID_BODY\",\"message\":\"Could not read request body\"}}\n"},
      {"{", "{\"success\":false,\"error\":{\"code\":\"INVALID_JSON\",\"message\":\"Could not parse request body\"}}\n"},
      {R"({"mode":1})", "{\"success\":false,\"error\":{\"code\":\"INVALID_JSON\",\"message\":\"Could not parse request body\"}}\n"},
      {R"({"name":"c","env":{"A":1}})", "{\"success\":false,\"error\":{\"code\":\"INVALID_JSON\",\"message\":\"Could not parse request body\"}}\n"},
      {R"({"mode":"vm","tpm":"yes"})", "{\"success\":false,\"error\":{\"code\":\"INVALID_JSON\",\"message\":\"Could not parse request body\"}}\n"},
  };
  for (const auto& c : cases) {
    Reply r = run(h, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.want);
  }
  EXPECT_EQ(container.calls + vm.calls, 0);
}

// The real container deploy behind it: an "emulated" runtime is not carried
// over, so the workload is an ordinary controller container.
TEST(UnifiedDeploy, EmulatedRuntimeDeploysAnOrdinaryContainer) {
  tests::kit::TempDir dir;
  tests::doubles::ControllerDouble controller;
  controller.acceptStaticToken("t");
  auto settings = std::make_shared<platform::settings::Values>(std::map<std::string, std::string, std::less<>>{
      {"JORV_CONTROLLER_URL", controller.url()}, {"JORV_CONTROLLER_TOKEN", "t"}});
  ControllerClient client(settings, {.timeout = 5s});
  Registry registry;
  CliRunner runner(5s);
  Corvel gate(settings);
  auto exportControl = exportcontrol::NewService(settings);
  EmulatedDeployer emulated(dir / "emulated", runner, settings);
  FakeDeploy vm;
  const Handler h = handleUnifiedDeploy(
      handleDeployWorkload({client, registry, runner, gate, *exportControl, emulated, nullptr, settings, dir / "host"}),
      vm.handler(), [] { return false; });
  Reply r = run(h, R"({"name":"web","image":"nginx:1","runtime":"emulated"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":"web","mode":"container","opId":"op-1","status":"deployed","success":true,"toggleable":false,"workload":"web"})");
  EXPECT_EQ(registry.kindOf("web"), "container");
  EXPECT_TRUE(controller.hasContainer("", "web"));
  EXPECT_FALSE(std::filesystem::exists(dir / "emulated"));
}

}  // namespace
}  // namespace ostrel::app::workloads
