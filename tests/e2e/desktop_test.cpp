// Desktops and workload displays on the built binary: the desktop routes
// against the hosted-database double (two workspaces, each with its key),
// toggles on the control plane and through the node agent double, and the
// workload display routes with ode-client absent and stubbed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/json/json.hpp"
#include "tests/doubles/agent_certs.hpp"
#include "tests/doubles/agent_double.hpp"
#include "tests/doubles/supabase/supabase_double.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;
namespace json = platform::json;

// Two keys map to workspaces ws-a and ws-b against the hosted-database double. The constructor
// seeds one app and a snapshot owned by another instance before any test starts the binary.
class Desktops : public ::testing::Test {
 protected:
  Desktops() {
    db_.seed("desktop_apps", R"({"id":"app-1","name":"Firefox","category":"browsers","tags":["web"]})");
    // snap-other belongs to instance someone-else; restoring it onto a ws-a instance is expected
    // to fail.
    db_.seed("desktop_profile_snapshots", R"({"id":"snap-other","instance_id":"someone-else","label":"x"})");
  }

  void start(Env env = {}) {
    const fs::path doubles = fs::path(std::getenv("OSTREL_SOURCE_DIR")) / "tests/doubles/bin";
    // bin_ comes first so a test can drop in ode-client after start; the doubles' bin with the
    // runtime stubs comes next, then the system directories.
    env.emplace_back("PATH", bin_.path().string() + ":" + doubles.string() + ":/usr/bin:/bin");
    env.emplace_back("JORV_API_KEYS", "key-a,key-b");
    env.emplace_back("JORV_WORKSPACE_MAP", "key-a:ws-a,key-b:ws-b");
    env.emplace_back("JORV_SUPABASE_URL", db_.url());
    env.emplace_back("JORV_SUPABASE_ANON_KEY", "anon");
    // The test later checks that this service key never appears in the server's stdout or stderr.
    env.emplace_back("JORV_SUPABASE_SERVICE_KEY", "service-secret");
    env.emplace_back("JORV_FRONTEND_URL", "https://front.example");
    env.emplace_back("JORV_METRICS_DB", "metrics.db");
    port_ = kit::freePort();
    proc_ = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = std::move(env)});
    ASSERT_FALSE(proc_->start());
    ASSERT_FALSE(proc_->waitForPort(port_)) << proc_->stderrText();
  }

  // Paths are relative to /api/v1. The key defaults to key-a (workspace ws-a), and an empty key
  // sends no X-API-Key header.
  kit::FetchResult call(std::string method, const std::string& path, std::string body = {},
                        const std::string& key = "key-a") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!key.empty()) headers.emplace_back("X-API-Key", key);
    return kit::fetch("http://127.0.0.1:" + std::to_string(port_) + "/api/v1" + path,
                      {.method = std::move(method), .headers = std::move(headers), .body = std::move(body),
                       .timeout = 20s});
  }

  // A body that does not decode records a failure and yields an empty Value, so the following
  // checks fail with context.
  json::Value jsonOf(const kit::FetchResult& r) {
    auto v = json::decodeBody(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : json::Value();
  }

  std::string createInstance() {
    auto r = call("POST", "/desktop/instances", R"({"app_id":"app-1","name":"my desk"})");
    EXPECT_EQ(r.status, 201) << r.body;
    return jsonOf(r)["id"].get<std::string>();
  }

  // Scans the double's rows and returns an empty value when no row matches, for example after a
  // delete.
  json::Value instanceRow(const std::string& id) {
    for (const auto& row : db_.rows("desktop_instances")) {
      if (row["id"] == id) return row;
    }
    return {};
  }

  // The audit events of `action`, newest first.
  json::Value auditEvents(const std::string& action) {
    // The action goes into the query string as it is; the names used contain only letters, dots
    // and underscores.
    return jsonOf(call("GET", "/audit/events?action=" + action));
  }

  // Writes the bytes to bin_, runs pngcheck and returns its report. On a non-zero exit the report
  // is prefixed with "pngcheck failed: ", so the caller's search for the dimensions fails and the
  // failure message shows why.
  std::string pngcheck(const std::string& bytes) {
    const fs::path file = bin_.write("image.png", bytes);
    const std::string command = "pngcheck '" + file.string() + "' > '" + file.string() + ".txt' 2>&1";
    if (std::system(command.c_str()) != 0) return "pngcheck failed: " + bin_.read("image.png.txt");
    return bin_.read("image.png.txt");
  }

  kit::TempDir bin_{"desktop-e2e"};
  doubles::SupabaseDouble db_{"anon", "service-secret"};
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(Desktops, InstanceLifeOnTheControlPlane) {
  start();
  // category=browsers and search=fire together match the seeded Firefox app.
  EXPECT_EQ(jsonOf(call("GET", "/desktop/apps?category=browsers&search=fire")).size(), 1u);
  const std::string id = createInstance();
  EXPECT_EQ(jsonOf(call("GET", "/desktop/instances")).size(), 1u);
  EXPECT_EQ(jsonOf(call("GET", "/desktop/instances/" + id))["status"], "pending");
  auto updated = call("PATCH", "/desktop/instances/" + id, R"({"execution_mode":"vm"})");
  EXPECT_EQ(updated.body, R"({"id":")" + id + R"(","message":"instance updated"})" "\n");

  // Back to a container: the runtime tool's stub is on PATH.
  auto toggled = call("POST", "/desktop/instances/" + id + "/toggle");
  ASSERT_EQ(toggled.status, 200) << toggled.body;
  auto result = jsonOf(toggled);
  EXPECT_EQ(result["phases"].dump(), R"(["preflight:ok","stop:ok","snapshot:ok","recreate:ok","start:ok"])");
  // The stub path reports a demo toggle with no suit_hash, unlike the node-agent toggle in the
  // next test.
  EXPECT_EQ(result["is_demo"], true);
  EXPECT_EQ(result["to_mode"], "container");
  EXPECT_FALSE(result.contains("suit_hash"));
  EXPECT_EQ(instanceRow(id)["execution_mode"], "container");
  EXPECT_EQ(instanceRow(id)["status"], "running");
  const auto snap = db_.rows("desktop_profile_snapshots").back();
  EXPECT_EQ(snap["size_bytes"], 268435456);
  EXPECT_EQ(snap["is_demo"], true);

  auto backup = call("POST", "/desktop/instances/" + id + "/profile/backup");
  EXPECT_EQ(backup.status, 201);
  EXPECT_TRUE(jsonOf(backup)["label"].get<std::string>().starts_with("backup-"));
  // Two snapshots: one from the toggle and one from the backup; snap-other is not listed for this
  // instance.
  EXPECT_EQ(jsonOf(call("GET", "/desktop/instances/" + id + "/profile/snapshots"))["snapshots"].size(), 2u);
  // Restoring the foreign snapshot gives 500, and the audit event recorded for it has outcome
  // failure.
  EXPECT_EQ(call("POST", "/desktop/instances/" + id + "/profile/restore/snap-other").status, 500);

  // expiry_hours 25 is refused with 400, while 0 is accepted.
  EXPECT_EQ(call("POST", "/desktop/instances/" + id + "/display/share", R"({"expiry_hours":25})").status, 400);
  auto share = call("POST", "/desktop/instances/" + id + "/display/share", R"({"expiry_hours":0})");
  EXPECT_EQ(share.status, 201);
  EXPECT_TRUE(jsonOf(share)["url"].get<std::string>().starts_with("https://front.example/share/"));

  auto shot = call("GET", "/desktop/instances/" + id + "/screenshot");
  EXPECT_EQ(shot.headers.get("X-Jorv-Is-Demo"), "true");
  EXPECT_NE(pngcheck(shot.body).find("(1x1, 32-bit RGB+alpha, non-interlaced"), std::string::npos) << pngcheck(shot.body);
  EXPECT_TRUE(jsonOf(call("GET", "/desktop/ode-license"))["license_notice"].get<std::string>().starts_with("ODE, "));

  // Another workspace sees none of it.
  for (const char* suffix : {"", "/toggle", "/profile", "/display", "/screenshot"}) {
    // Toggle is the only POST route in the list; the others are read with GET.
    const std::string method = std::string(suffix) == "/toggle" ? "POST" : "GET";
    auto foreign = call(method, "/desktop/instances/" + id + suffix, "", "key-b");
    EXPECT_EQ(foreign.status, 404) << suffix;
    EXPECT_EQ(foreign.body, R"({"error":"instance not found"})" "\n");
  }
  EXPECT_EQ(call("DELETE", "/desktop/instances/" + id, "", "key-b").status, 404);
  // No key at all gives 401.
  EXPECT_EQ(call("GET", "/desktop/instances", "", "").status, 401);

  EXPECT_EQ(call("DELETE", "/desktop/instances/" + id).status, 200);
  EXPECT_TRUE(db_.rows("desktop_instances").empty());

  auto toggles = auditEvents("desktop.toggle_mode");
  ASSERT_EQ(toggles["events"].size(), 1u) << toggles.dump();
  EXPECT_EQ(toggles["events"][0]["metadata"]["phases"], "preflight:ok,stop:ok,snapshot:ok,recreate:ok,start:ok");
  // The backup event's label metadata is empty, although the reply's label starts with backup-.
  EXPECT_EQ(auditEvents("desktop.profile.backup")["events"][0]["metadata"]["label"], "");
  EXPECT_EQ(auditEvents("desktop.profile.restore")["events"][0]["outcome"], "failure");
  for (const char* action : {"desktop.instance.create", "desktop.instance.update", "desktop.instance.delete",
                             "desktop.display.share", "desktop.screenshot"}) {
    EXPECT_EQ(auditEvents(action)["events"].size(), 1u) << action;
  }
  // The service key stays out of the log.
  EXPECT_EQ(proc_->stderrText().find("service-secret"), std::string::npos);
  EXPECT_EQ(proc_->stdoutText().find("service-secret"), std::string::npos);
}

TEST_F(Desktops, TogglesThroughTheNodeAgent) {
  ASSERT_FALSE(doubles::makeAgentCerts(bin_.path() / "certs"));
  // The client certificate directory that the binary uses to reach the agent double over TLS.
  const fs::path clientDir = doubles::clientCertDir(bin_.path() / "certs", bin_.path(), "client");
  auto agent = doubles::AgentDouble::start({.caPath = bin_.path() / "certs/ca.crt",
                                            .certPath = bin_.path() / "certs/agent.crt",
                                            .keyPath = bin_.path() / "certs/agent.key"});
  ASSERT_TRUE(agent) << agent.error().message();
  (*agent)->script("GenerateSuit", {.reply = R"(success: true suit_hash: "sha256:suit" size_bytes: 77)"});
  (*agent)->script("ToggleWorkload", {.reply = R"(success: true suit_hash: "sha256:t" toggle_duration_ms: 1500)"});
  start({{"JORVHOP_AGENT_ADDR", (*agent)->address()}, {"JORVHOP_AGENT_CERT_DIR", clientDir.string()}});

  const std::string id = createInstance();
  // Putting the instance in vm mode with status running makes the toggle go to container mode
  // through the agent.
  ASSERT_EQ(call("PATCH", "/desktop/instances/" + id, R"({"execution_mode":"vm","status":"running"})").status, 200);
  auto toggled = call("POST", "/desktop/instances/" + id + "/toggle");
  ASSERT_EQ(toggled.status, 200) << toggled.body;
  auto result = jsonOf(toggled);
  EXPECT_EQ(result["is_demo"], false);
  // The result carries GenerateSuit's hash, not ToggleWorkload's sha256:t, while the duration
  // comes from ToggleWorkload.
  EXPECT_EQ(result["suit_hash"], "sha256:suit");
  EXPECT_EQ(result["agent_duration_ms"], 1500);
  const auto calls = (*agent)->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "/jorvainer.agent.v1.JorvainerAgent/GenerateSuit");
  EXPECT_NE(calls[0].request.find(R"(suit_type: "default")"), std::string::npos) << calls[0].request;
  // The second call is ToggleWorkload, and both names in it are the instance id.
  EXPECT_NE(calls[1].request.find("profile_name: \"" + id + "\""), std::string::npos) << calls[1].request;
  EXPECT_NE(calls[1].request.find("jorvainer_name: \"" + id + "\""), std::string::npos) << calls[1].request;
  EXPECT_EQ(db_.rows("desktop_profile_snapshots").back()["suit_hash"], "sha256:suit");

  // The node refuses: fixed 500, the status is back to running, the mode stays.
  ASSERT_EQ(call("PATCH", "/desktop/instances/" + id, R"({"execution_mode":"vm"})").status, 200);
  (*agent)->script("ToggleWorkload", {.reply = R"(success: false error: "no room on node")"});
  // The mode is set back to vm so the toggle is tried again; this time the agent answers with
  // success false.
  auto refused = call("POST", "/desktop/instances/" + id + "/toggle");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"error":"failed to commit execution mode"})" "\n");
  EXPECT_EQ(instanceRow(id)["status"], "running");
  EXPECT_EQ(instanceRow(id)["execution_mode"], "vm");
  auto events = auditEvents("desktop.toggle_mode")["events"];
  EXPECT_EQ(events[0]["outcome"], "failure");
  // The audit phases stop at recreate:error.
  EXPECT_TRUE(events[0]["metadata"]["phases"].get<std::string>().ends_with("recreate:error"));
}

TEST_F(Desktops, WorkloadDisplayRoutes) {
  start();
  // The thumbnail is served without a key and may be cached for 10 seconds.
  auto thumb = call("GET", "/workload/web-1/thumbnail", "", "");
  EXPECT_EQ(thumb.status, 200);
  EXPECT_EQ(thumb.headers.get("Cache-Control"), "public, max-age=10");
  EXPECT_EQ(thumb.body.size(), 70u);
  EXPECT_NE(pngcheck(thumb.body).find("(1x1, 32-bit RGB+alpha, non-interlaced"), std::string::npos);

  // An upper-case letter or an underscore makes the id invalid.
  EXPECT_EQ(call("GET", "/workload/Web_1/display", "", "").body,
            R"({"error":{"code":"INVALID_ID","message":"Valid workload ID is required"}})" "\n");
  auto share = call("POST", "/workload/web-1/display/share", R"({"expires_in":"24h"})");
  EXPECT_EQ(share.status, 201);
  EXPECT_TRUE(jsonOf(share)["url"].get<std::string>().starts_with("https://front.example/share/"));
  EXPECT_EQ(jsonOf(call("POST", "/workload/web-1/display/share", R"({"expires_in":"25h"})"))["error"]["message"],
            "expires_in must be at most 24 hours");

  auto none = jsonOf(call("GET", "/workload/web-1/display/stats", "", ""));
  EXPECT_EQ(none["ode_available"], false);
  // With no ode-client on PATH, connected_since is the zero time value.
  EXPECT_EQ(none["connected_since"], "0001-01-01T00:00:00Z");

  // The stub goes into bin_, which is first on PATH; its key=value lines become the numeric fps
  // and latency_ms.
  const fs::path stub = bin_.write("ode-client", "#!/bin/sh\necho fps=24\necho latency_ms=7\n");
  // owner_all makes the stub executable; the next request finds it without restarting the binary.
  fs::permissions(stub, fs::perms::owner_all);
  auto real = jsonOf(call("GET", "/workload/web-1/display/stats", "", ""));
  EXPECT_EQ(real["ode_available"], true);
  EXPECT_EQ(real["fps"], 24);
  EXPECT_EQ(real["latency_ms"], 7);
}

}  // namespace
}  // namespace ostrel::tests
