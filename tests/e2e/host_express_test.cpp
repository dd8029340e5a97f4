// The catalog, showcase, runtime-base, host and scale-to-zero routes on the
// built binary: which answer without a key, the catalog double counting
// fetches, the jorv double listing base files, the host doubles first on
// PATH (limactl makes scale-to-zero take the Lima settings; a pactl that
// never ends is killed at the probe limit) and the shapes of the host routes,
// whose content depends on the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/json/json.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The only accepted API key, since SetUp starts the server with JORV_API_KEYS=k1; requests to
// keyed routes that send no key, or any other value, get 401.
const Headers kKey = {{"X-API-Key", "k1"}};

// Each test gets its own copy of the built binary on a free loopback port, with a catalog double
// behind JORV_CATALOG_URL and the test doubles in front of the system directories on PATH.
class HostExpress : public ::testing::Test {
 protected:
  void SetUp() override {
    // The doubles are found from the source tree named by OSTREL_SOURCE_DIR, so the test does not
    // depend on its working directory.
    const fs::path doubles = fs::path(std::getenv("OSTREL_SOURCE_DIR")) / "tests/doubles";
    // The catalog double always returns this one body, and CatalogShowcaseAndBases compares the
    // catalog route's body with it byte for byte.
    catalog_.replyJson("GET", "/catalog.json", 200, R"({"apps":["double"]})");
    port_ = kit::freePort();
    // host-bin comes before bin, so a host double shadows a program of the same name in bin or in
    // the system directories, while /usr/bin:/bin still supply ordinary tools.
    // JORV_BASES_SOURCE_URL comes back as the source of each base from /api/v1/bases.
    proc_ = std::make_unique<kit::BinaryProcess>(kit::ProcessOptions{
        .args = {"-addr", "127.0.0.1:" + std::to_string(port_)},
        .env = {{"PATH", (doubles / "host-bin").string() + ":" + (doubles / "bin").string() + ":/usr/bin:/bin"},
                {"JORV_API_KEYS", "k1"},
                {"JORV_METRICS_DB", "metrics.db"},
                {"JORV_CATALOG_URL", catalog_.url() + "/catalog.json"},
                {"JORV_BASES_SOURCE_URL", "https://bases.test/src"}}});
    // start() and waitForPort() report failure by returning a truthy value; an ASSERT in SetUp
    // stops the test before any call reaches a server that is not there.
    ASSERT_FALSE(proc_->start());
    // The binary's standard error is printed when the port never opens, so a start-up refusal
    // shows its reason.
    ASSERT_FALSE(proc_->waitForPort(port_)) << proc_->stderrText();
  }
  // The 30-second timeout leaves room for /api/v1/system/devices, which waits out a 5-second probe
  // before it answers.
  kit::FetchResult call(std::string method, std::string_view path, Headers headers = {}) {
    return kit::fetch("http://127.0.0.1:" + std::to_string(port_) + std::string(path),
                      {.method = std::move(method), .headers = std::move(headers), .timeout = std::chrono::seconds(30)});
  }
  // Used only on routes expected to answer JSON; the decoded value is taken as it is, with no
  // check.
  static platform::json::Value json(const kit::FetchResult& r) { return platform::json::decodeBody(r.body).value(); }
  // Keys come out in the order items() yields them, and the tests compare ordered vectors, so they
  // check both which keys exist and their order.
  static std::vector<std::string> keys(const platform::json::Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.items()) out.push_back(k);
    return out;
  }

  // Outlives the binary for the whole test, so the catalog URL stays valid.
  kit::RecordingServer catalog_;
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

// Calls every route with no key. Public routes must give 200, keyed routes 401, and both must say
// application/json, so the refusal is JSON as well.
TEST_F(HostExpress, PublicAndKeyedRoutes) {
  const struct {
    std::string method, path;
    bool publicRoute;
  } cases[] = {
      {"GET", "/api/v1/catalog", true},
      {"GET", "/api/v1/catalog/collections", true},
      {"GET", "/api/v1/catalog/collections/media-stack", true},
      {"GET", "/api/v1/scenarios", true},
      {"GET", "/api/v1/bases", true},
      {"GET", "/api/v1/s2z/status", true},
      {"GET", "/api/v1/system/environment", true},
      {"GET", "/api/v1/bases/jorv-runtime-web/files", false},
      {"POST", "/api/v1/s2z/freeze-all", false},
      {"POST", "/api/v1/express/analyze", false},
  };
  for (const auto& c : cases) {
    const auto r = call(c.method, c.path);
    // The path is streamed into the message so a failure names the route.
    EXPECT_EQ(r.status, c.publicRoute ? 200 : 401) << c.path;
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json") << c.path;
  }
}

TEST_F(HostExpress, CatalogShowcaseAndBases) {
  EXPECT_EQ(call("GET", "/api/v1/catalog").body, R"({"apps":["double"]})");
  EXPECT_EQ(call("GET", "/api/v1/catalog").body, R"({"apps":["double"]})");
  // The server fetches the catalog once and answers the second call from what it holds.
  EXPECT_EQ(catalog_.requestsTo("/catalog.json").size(), 1u);  // the second came from memory

  EXPECT_EQ(json(call("GET", "/api/v1/scenarios"))["result"].size(), 10u);
  // Collection names match by case: "media-stack" is public and answers 200 in
  // PublicAndKeyedRoutes, while "Media-Stack" is 404.
  EXPECT_EQ(call("GET", "/api/v1/catalog/collections/Media-Stack").status, 404);
  const auto bases = json(call("GET", "/api/v1/bases"));
  // Echoes JORV_BASES_SOURCE_URL from SetUp.
  EXPECT_EQ(bases["bases"][0]["source"], "https://bases.test/src");
  const auto files = call("GET", "/api/v1/bases/jorv-runtime-web/files", kKey);
  // The file list comes from the jorv double on PATH. The expected body ends in "\n" because the
  // server writes a newline after each JSON body.
  EXPECT_EQ(files.body, R"({"base":"jorv-runtime-web","files":["/bin/sh","/etc/os-release"],"success":true})" "\n");
  // Base names also match by case.
  EXPECT_EQ(call("GET", "/api/v1/bases/Jorv-Runtime-Web/files", kKey).status, 404);

  const auto analyze = call("POST", "/api/v1/express/analyze", {{"X-API-Key", "k1"}});
  // The key passes authentication, so this 400 comes from reading the body, not from the 401 gate.
  EXPECT_EQ(analyze.status, 400);  // no body: invalid JSON
}

TEST_F(HostExpress, ScaleToZeroTakesTheLimaSettingsFromLimactl) {
  const auto status = call("GET", "/api/v1/s2z/status");
  // Every config value and "platform":"lima" here come from the limactl double that SetUp puts on
  // PATH; no containers are tracked, so each stat is zero.
  EXPECT_EQ(status.body,
            R"({"containers":[],"stats":{"total_freezes":0,"total_thaws":0,"avg_freeze_dur_ms":0,"avg_thaw_dur_ms":0,"current_frozen":0,"current_running":0,"memory_saved_mb":0},"platform":"lima","vm_paused":false,"config":{"idle_timeout_seconds":300,"vm_idle_timeout_seconds":1800,"enable_vm_pause":true,"swap_threshold":0.3}})"
            "\n");
  const auto freeze = call("POST", "/api/v1/s2z/freeze/web", kKey);
  // A container the server does not track gives 500 with code freeze_failed, not 404.
  EXPECT_EQ(freeze.status, 500);
  EXPECT_EQ(freeze.body, R"({"error":{"code":"freeze_failed","message":"container \"web\" not tracked"}})" "\n");
  EXPECT_EQ(call("POST", "/api/v1/s2z/thaw/web", kKey).status, 500);
  // With nothing tracked, freeze-all has nothing to fail on and reports success.
  EXPECT_EQ(call("POST", "/api/v1/s2z/freeze-all", kKey).body, R"({"action":"all_frozen","success":true})" "\n");
}

TEST_F(HostExpress, HostRouteShapes) {
  const auto env = json(call("GET", "/api/v1/system/environment"));
  // The host's content varies by machine, so only the key names and their order are checked.
  EXPECT_EQ(keys(env), (std::vector<std::string>{"type", "kernel", "distro", "hostname"}));

  // The pactl double never ends: detection kills it at the 5-second probe
  // limit and still answers.
  const auto devices = call("GET", "/api/v1/system/devices");
  // devices.error holds the transport error, for example a timeout if the probe were not cut off.
  ASSERT_EQ(devices.status, 200) << devices.error;
  EXPECT_EQ(keys(json(devices)), (std::vector<std::string>{"display", "audio", "gpu", "camera", "usb", "environment"}));

  const auto mac = json(call("GET", "/api/v1/system/preflight/mac", kKey));
  EXPECT_EQ(keys(mac), (std::vector<std::string>{"checks", "overall"}));
  std::vector<std::string> ids;
  // Collects the check ids in the order served, so the comparison below also pins the order of the
  // checks.
  for (const auto& c : mac["checks"]) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"macos-version", "architecture", "lima", "disk-space", "jorvainer", "display",
                                           "audio"}));

  const auto verify = json(call("POST", "/api/v1/system/verify", kKey));
  EXPECT_EQ(keys(verify), (std::vector<std::string>{"all_passed", "tests"}));
  // The ASSERT guards the [3] lookups that follow.
  ASSERT_EQ(verify["tests"].size(), 4u);
  EXPECT_EQ(verify["tests"][3]["status"], "pass");  // the server's own health route
  // The detail names the address the binary bound, which is the fixture's port.
  EXPECT_EQ(verify["tests"][3]["detail"], "API reachable on 127.0.0.1:" + std::to_string(port_));
}

}  // namespace
}  // namespace ostrel::tests
