// The workload list and the host capabilities on the built binary: the
// backend mode and demonstration settings, a configured controller (the
// controller double), the command-line backend through the jorv and
// systemctl script doubles first on PATH, and the capability record steered
// by its settings.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/json/json.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"

namespace ostrel::tests {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

// The key header for the routes that need one.
const std::vector<std::pair<std::string, std::string>> kKey = {{"X-API-Key", "k1"}};

// The exact 503 body when controller mode has no usable controller settings.
const std::string kUnconfigured =
    R"J({"success":false,"error":{"code":"WORKLOAD_BACKEND_NOT_CONFIGURED","message":"workload backend not configured: set JORV_CONTROLLER_URL and JORV_CONTROLLER_TOKEN (or JORV_WORKLOAD_BACKEND=cli for single-node dev)"}})J"
    "\n";
// The body when the command-line backend yields nothing usable and demo data is off.
const std::string kNoBackend =
    "{\"demo\":false,\"demo_reason\":\"no workload backend reachable; live data only\",\"result\":[],\"success\":true}\n";

class Workloads : public ::testing::Test {
 protected:
  void start(Env env) {
    env.emplace_back("JORV_METRICS_DB", "/dev/null/metrics.db");  // no metrics poller: the tool log holds this test's calls only
    // Starts the binary with `env` and reports its port and process; each start replaces proc_.
    auto served = kit::serveBinary(std::move(env));
    ASSERT_TRUE(served) << served.error().message();
    port_ = served->port;
    proc_ = std::move(served->process);
  }
  kit::FetchResult get(std::string_view path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return kit::fetch("http://127.0.0.1:" + std::to_string(port_) + std::string(path), {.headers = std::move(headers)});
  }
  std::string fakeLog() const {
    // A missing log reads as an empty string.
    std::ifstream in(proc_->dir() / "fake.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(Workloads, ControllerModeWithoutAControllerAndTheDemoSetting) {
  struct Case {
    std::string demo;  // OSTREL_DEMO_DATA, "-" for unset
    int status;
    std::string bodyStart;
  } cases[] = {
      {"-", 503, kUnconfigured},
      {" 1", 503, kUnconfigured},
      {"true", 503, kUnconfigured},
      {"1", 200,
       R"({"demo":true,"demo_reason":"OSTREL_DEMO_DATA=1: synthetic showcase workloads, not real","result":[)"
       R"({"cpu_usage":1.4,"created_at":")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.demo);
    // A token alone, without JORV_CONTROLLER_URL, leaves the controller unconfigured.
    Env env = {{"JORV_CONTROLLER_TOKEN", "t"}};
    if (c.demo != "-") env.emplace_back("OSTREL_DEMO_DATA", c.demo);
    start(env);
    auto r = get("/api/v1/workloads");  // public: no key
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
    if (c.status == 503) {
      EXPECT_EQ(r.body, c.bodyStart);
      continue;
    }
    ASSERT_TRUE(r.body.starts_with(c.bodyStart)) << r.body;
    auto v = platform::json::decodeBody(r.body);
    ASSERT_TRUE(v);
    const auto& rows = (*v)["result"];
    ASSERT_EQ(rows.size(), 4u);
    // The last demo row's CPU is encoded as the integer 0.
    EXPECT_TRUE(platform::json::encode(rows[3]).starts_with(R"({"cpu_usage":0,"created_at":")"));
    EXPECT_EQ(rows[3]["id"], "demo-api-04");
    EXPECT_EQ(rows[3]["uptime"], "");
    EXPECT_EQ(rows[1]["mode"], "hybrid-native");
  }
}

TEST_F(Workloads, ConfiguredControllerWithAnEmptyRegistryListsNothing) {
  doubles::ControllerDouble controller;
  controller.acceptStaticToken("t");
  // A configured controller wins over demo data, and its URL is accepted with a trailing slash.
  start({{"JORV_CONTROLLER_URL", controller.url() + "/"}, {"JORV_CONTROLLER_TOKEN", "t"}, {"OSTREL_DEMO_DATA", "1"}});
  auto r = get("/api/v1/workloads");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"result\":[],\"success\":true}\n");
  // The controller double recorded no requests.
  EXPECT_EQ(controller.server().count(), 0u);
}

TEST_F(Workloads, CommandLineModeEnrichesTheToolsList) {
  // The uppercase value "CLI" selects the command-line backend.
  start({{"JORV_WORKLOAD_BACKEND", "CLI"}, {"FAKE_LOG", "fake.log"}});
  auto r = get("/api/v1/workloads");
  EXPECT_EQ(r.status, 200);
  // Object rows gain memory fields from systemctl: memory_usage is memory_raw_mb times 1048576, so
  // 0.5 gives 524288. The non-object row "odd" passes through as it is.
  EXPECT_EQ(r.body,
            R"({"result":[{"alpha":{"a":2,"b":1},"memory_limit":2097152,"memory_raw_mb":1,"memory_usage":1048576,"name":"web","status":"running","zeta":1},)"
            R"({"id":"api","memory_raw_mb":0.5,"memory_usage":524288,"status":"stopped"},"odd"],"success":true})"
            "\n");
  // One systemctl query per object row, using "name" for web and "id" for api.
  EXPECT_EQ(fakeLog(),
            "jorv list -o json\n"
            "systemctl show jorvainer-web -p MemoryCurrent -p MemoryMax -p LoadState -p ActiveState\n"
            "systemctl show jorvainer-api -p MemoryCurrent -p MemoryMax -p LoadState -p ActiveState\n");
}

TEST_F(Workloads, CommandLineFailuresFallThrough) {
  struct Case {
    Env env;
    std::string body;  // "demo" for the demonstration rows
  } cases[] = {
      {{{"FAKE_MODE", "empty-array"}}, "{\"result\":[],\"success\":true}\n"},
      {{{"FAKE_MODE", "fail"}}, kNoBackend},
      {{{"FAKE_MODE", "huge"}}, kNoBackend},  // over the output cap: never decoded
      {{{"FAKE_MODE", "text"}}, kNoBackend},
      {{{"FAKE_MODE", "nothing"}}, kNoBackend},
      {{{"FAKE_MODE", "error-json"}, {"OSTREL_DEMO_DATA", "1"}}, "demo"},
      {{{"JORV_CLI", " /no/such/jorv "}, {"OSTREL_DEMO_DATA", "1"}}, "demo"},
  };
  // Taken by reference because each case's env is extended below.
  for (auto& c : cases) {
    // Each case is labelled by the value of its first setting.
    SCOPED_TRACE(c.env.front().second);
    c.env.emplace_back("JORV_WORKLOAD_BACKEND", "cli");
    start(c.env);
    auto r = get("/api/v1/workloads");
    EXPECT_EQ(r.status, 200);
    // The demo rows appear only when OSTREL_DEMO_DATA=1 and the tool produced nothing usable.
    if (c.body == "demo") {
      EXPECT_TRUE(r.body.starts_with(R"({"demo":true,)")) << r.body;
    } else {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST_F(Workloads, CapabilitiesNeedAKeyAndFollowTheirSettings) {
  doubles::ControllerDouble controller;
  start({{"JORV_CONTROLLER_URL", controller.url()},
         {"JORV_CONTROLLER_TOKEN", "t"},
         {"JORV_FORCE_KVM", "yes"},
         {"JORV_VM_ENGINES", "jorvvmm, QEMU, xen"}});
  // Without a key the capabilities route answers 401.
  EXPECT_EQ(get("/api/v1/system/capabilities").status, 401);
  auto r = get("/api/v1/system/capabilities", kKey);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  auto v = platform::json::decodeBody(r.body);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& [key, value] : v->items()) keys.push_back(key);
  const std::vector<std::string> order = {"kvm", "nested_virt", "jorvvmm", "vm_capable", "toggleable", "engines", "container", "emulation"};
  ASSERT_GE(keys.size(), order.size());
  // The first eight keys come in this fixed order, not alphabetically.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8), order);
  EXPECT_EQ((*v)["kvm"], true);
  EXPECT_EQ((*v)["jorvvmm"], true);
  EXPECT_EQ(platform::json::encode((*v)["engines"]), "[\"jorvvmm\",\"qemu\"]\n");
  EXPECT_EQ((*v)["toggleable"], true);
  // No reason is given while toggling is possible.
  EXPECT_FALSE(v->contains("reason"));
  EXPECT_TRUE(r.body.ends_with("}\n"));

  // The command-line backend cannot toggle, and the record says why in "reason".
  start({{"JORV_FORCE_KVM", "0"}, {"JORV_WORKLOAD_BACKEND", "cli"}});
  auto cli = platform::json::decodeBody(get("/api/v1/system/capabilities", kKey).body);
  ASSERT_TRUE(cli);
  EXPECT_EQ((*cli)["kvm"], false);
  EXPECT_EQ((*cli)["vm_capable"], false);
  EXPECT_EQ((*cli)["toggleable"], false);
  EXPECT_EQ((*cli)["reason"], "toggle requires the controller backend (JORV_WORKLOAD_BACKEND=controller)");
}

}  // namespace
}  // namespace ostrel::tests
