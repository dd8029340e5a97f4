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

// A deploy that keeps what it was handed and answers as scripted. `got`:
// a VM request as toJson writes it, a container request member by member.
struct FakeDeploy {
  std::string got;
  int calls = 0;
  int status = 200;
  std::string reply = "{\"success\":true,\"id\":\"web\",\"toggleable\":true}\n";
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};

  void answer(platform::http::ResponseWriter& w) {
    ++calls;
    for (const auto& [k, v] : headers) w.header().add(k, v);
    w.writeHeader(status);
    w.write(reply);
  }
  ContainerDeploy container() {
    return [this](platform::http::ResponseWriter& w, platform::http::Request&, const DeployRequest& req) {
      got = "name=" + req.name + " base=" + req.runtimeBase + " replicas=" + std::to_string(req.replicas) +
            " port=" + std::to_string(req.port) + " manifest=" + req.manifest.value_or("(none)") + " env=";
      for (const auto& [k, v] : req.env) got += k + ":" + v + ";";
      answer(w);
    };
  }
  VMDeploy vm() {
    return [this](platform::http::ResponseWriter& w, platform::http::Request&, const VMDeployRequest& req) {
      got = platform::json::encode(toJson(req));
      got.pop_back();  // the line break
      answer(w);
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
  const Handler h = handleUnifiedDeploy(container.container(), vm.vm(), [] { return false; });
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
       &container, R"(name=c base=base replicas=2 port=8080 manifest={"b":[1,2.50]} env=A:1;)"},
      {R"({"mode":"docker","name":"c","image":"img"})", &container,
       "name=c base=img replicas=0 port=0 manifest=(none) env="},
  };
  for (const auto& c : cases) {
    const int before = c.target->calls;
    Reply r = run(h, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(c.target->calls, before + 1) << c.body;
    EXPECT_EQ(c.target->got, c.want);
  }
}

TEST(UnifiedDeploy, AnnotatesSuccessAndPassesEverythingElse) {
  FakeDeploy container, vm;
  bool toggle = true;
  const Handler h = handleUnifiedDeploy(container.container(), vm.vm(), [&] { return toggle; });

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
  const Handler h = handleUnifiedDeploy(container.container(), vm.vm(), [] { return false; });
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

// A body within 2 MiB is handed over whole, though its characters that the
// encoder escapes would make it six times larger written again.
TEST(UnifiedDeploy, ABodyWithinTheLimitIsHandedOverWhateverItsEscapedSize) {
  FakeDeploy container, vm;
  const Handler h = handleUnifiedDeploy(container.container(), vm.vm(), [] { return false; });
  const std::string head = R"({"name":"web","image":"nginx:1","env":{"A":")";
  const std::string value(MaxDeployBody - head.size() - 3, '<');
  const std::string body = head + value + "\"}}";
  ASSERT_EQ(body.size(), MaxDeployBody);
  Reply r = run(h, body);
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
  EXPECT_EQ(container.calls, 1);
  EXPECT_EQ(container.got, "name=web base=nginx:1 replicas=0 port=0 manifest=(none) env=A:" + value + ";");
}

// The real container deploy behind the route, on the controller double.
class UnifiedOverContainerDeploy : public ::testing::Test {
 protected:
  UnifiedOverContainerDeploy() { controller.acceptStaticToken("t"); }

  tests::kit::TempDir dir;
  tests::doubles::ControllerDouble controller;
  std::shared_ptr<platform::settings::Values> settings = std::make_shared<platform::settings::Values>(
      std::map<std::string, std::string, std::less<>>{{"JORV_CONTROLLER_URL", controller.url()},
                                                      {"JORV_CONTROLLER_TOKEN", "t"}});
  ControllerClient client{settings, {.timeout = 5s}};
  Registry registry;
  CliRunner runner{5s};
  Corvel gate{settings};
  std::unique_ptr<exportcontrol::Service> exportControl = exportcontrol::NewService(settings);
  EmulatedDeployer emulated{dir / "emulated", runner, settings};
  FakeDeploy vm;
  const DeployDeps deps{client, registry, runner, gate, *exportControl, emulated, nullptr, settings, dir / "host"};
  const Handler h = handleUnifiedDeploy(
      [this](platform::http::ResponseWriter& w, platform::http::Request& r, const DeployRequest& req) {
        deployWorkload(deps, w, r, req);
      },
      vm.vm(), [] { return false; });
};

// An "emulated" runtime is not carried over, so the workload is an ordinary
// controller container.
TEST_F(UnifiedOverContainerDeploy, EmulatedRuntimeDeploysAnOrdinaryContainer) {
  Reply r = run(h, R"({"name":"web","image":"nginx:1","runtime":"emulated"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":"web","mode":"container","opId":"op-1","status":"deployed","success":true,"toggleable":false,"workload":"web"})");
  EXPECT_EQ(registry.kindOf("web"), "container");
  EXPECT_TRUE(controller.hasContainer("", "web"));
  EXPECT_FALSE(std::filesystem::exists(dir / "emulated"));
}

}  // namespace
}  // namespace ostrel::app::workloads
