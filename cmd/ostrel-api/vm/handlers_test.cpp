/*
 * Drives the VM handlers against a controller double and a recording ledger server. VMTest
 * rebuilds the ControllerClient, VMLedger and VMDeps on every call from the current values map, so
 * a test can change settings between calls. The registry lives for the whole test, so state
 * carries from one call to the next. records() drains what the ledger received since the last
 * drain. The cases cover the exact create body, every deploy refusal, one record per change,
 * failures that keep the registry or the reply, the order of the one-VM checks, and workspace
 * separation in the list.
 */
#include "cmd/ostrel-api/vm/handlers.hpp"

#include <gtest/gtest.h>

#include "internal/auth/auth.hpp"
#include "ledger/ledger/http_client.hpp"
#include "platform/http/recorder.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/signing_test_keys.hpp"

namespace ostrel::app::vm {
namespace {

using namespace std::chrono_literals;
using platform::json::Value;
using Values = std::map<std::string, std::string, std::less<>>;
using Strings = std::vector<std::string>;

// json holds a default Value when the body is not JSON.
struct Reply {
  int status = 0;
  std::string body;
  Value json;
};

class VMTest : public ::testing::Test {
 protected:
  // The static token "t" matches JORV_CONTROLLER_TOKEN below. JORV_FORCE_KVM "1" makes the node
  // VM-capable, since "0" gives NODE_NOT_VM_CAPABLE in DeployRefusals. The ledger answers 201 to
  // every artifact post, so records succeed by default.
  VMTest() {
    controller.acceptStaticToken("t");
    values = {{"JORV_CONTROLLER_URL", controller.url()}, {"JORV_CONTROLLER_TOKEN", "t"}, {"JORV_FORCE_KVM", "1"}};
    ledger.replyJson("POST", "/v1/artifacts", 201, R"({"digest":"sha256:x"})");
  }

  // Switches the controller double to a generated P-256 signing key and points the settings at it.
  // The VMs created are then held per workspace, as hasVM("ws-a", ...) shows.
  void keyMode() {
    ASSERT_TRUE(testkeys::makeKey(testkeys::KeyKind::p256Sec1, dir / "key.pem"));
    controller.acceptSigningKey((dir / "key.pem").string());
    values["JORV_CONTROLLER_PRINCIPAL_KEY_FILE"] = (dir / "key.pem").string();
  }

  // `route` picks the handler: "deploy", "list", "get", "console", "snapshot", "delete" or an action.
  Reply call(const std::string& route, const std::string& id = {}, std::string body = {}, std::string tenant = {}) {
    // Settings are snapshotted from values at call time, so changes to values made earlier in a
    // test take effect here.
    auto settings = std::make_shared<platform::settings::Values>(values);
    workloads::ControllerClient client(settings, {.timeout = 5s});
    VMLedger emitter(ledger::NewHTTPClient(ledger.url(), "k", {ledger::WithTimeout(2s)}), 2s);
    // withLedger false would hand the handlers a null ledger.
    VMDeps deps{client, registry, withLedger ? &emitter : nullptr, settings, dir.path()};
    // Any other route name becomes a power-action handler, which is how "reboot" reaches the
    // INVALID_ACTION check.
    platform::http::Handler h = route == "deploy"     ? handleVMDeploy(deps)
                                : route == "list"     ? handleListVMs(deps)
                                : route == "get"      ? handleGetVM(deps)
                                : route == "console"  ? handleVMConsole(deps)
                                : route == "snapshot" ? handleVMSnapshot(deps)
                                : route == "delete"   ? handleDeleteVM(deps)
                                                      : handleVMAction(deps, route);
    // Every route gets the same method and path; only the id path value and the chosen handler
    // differ.
    auto r = platform::http::newRequest("POST", "/api/v1/vm", std::move(body));
    r.pathParams = {{"id", id}};
    r.headers.set("X-Jorv-Principal-Subject", " alice ");
    // A workspace is attached only when a tenant is given. It decides the registry tenant and, in
    // key mode, which workspace's VMs the controller shows.
    if (!tenant.empty()) {
      r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{tenant, tenant}));
    }
    platform::http::ResponseRecorder w;
    h(w, r);
    // Checked for every route, failures included.
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << route;
    auto json = platform::json::decodeBody(w.body());
    return {w.code(), w.body(), json ? *json : Value()};
  }
  // The ledger payloads sent since the last call, as documents.
  std::vector<Value> records() {
    std::vector<Value> out;
    for (const auto& r : ledger.requests()) {
      auto body = platform::json::decodeBody(r.body);
      out.push_back(*platform::json::decodeBody((*body)["metadata"]["payload"].get<std::string>()));
    }
    ledger.clearRequests();
    return out;
  }

  tests::kit::TempDir dir;
  tests::doubles::ControllerDouble controller;
  tests::kit::RecordingServer ledger;
  Values values;
  workloads::Registry registry;
  bool withLedger = true;
};

TEST_F(VMTest, DeploySendsTheVMObjectRegistersRecordsAndLists) {
  const std::string body = R"({"name":"web","image":" img:1 ","engine":"jorvvmm","display":"ode","vcpu":2,"memory_mb":2048,)"
                           R"("disk_size":"20Gi","firmware":"uefi","tpm":true,"bridge":"br0",)"
                           R"("ports":[{"port":8080,"protocol":"TCP"},{"port":0},{"port":-1}],"cloud_init_user_data":"#cloud-config"})";
  // The full request with the workspace "ws-1".
  Reply r = call("deploy", {}, body, "ws-1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"success":true,"id":"web","name":"web","opId":"op-1","engine":"jorvvmm","status":"deploying","mode":"vm","toggleable":true})"
            "\n");
  const auto sent = controller.server().requestsTo("/controller/v1/vms");
  ASSERT_EQ(sent.size(), 1u);
  // The image keeps its spaces. Ports 0 and -1 are dropped, display and engine pass through, and
  // the disk and interface come from disk_size and bridge.
  EXPECT_EQ(sent[0].body,
            R"({"apiVersion":"controller.ostrel.local/v1","kind":"VirtualMachine","metadata":{"name":"web"},)"
            R"("spec":{"image":" img:1 ","engine":"jorvvmm","display":"ode","resources":{"cpu":"2","memory":"2048Mi"},)"
            R"("ports":[{"containerPort":8080,"protocol":"TCP"}],"disks":[{"name":"root","size":"20Gi","bootOrder":1,"bus":"virtio"}],)"
            R"("network":{"interfaces":[{"name":"eth0","bridge":"br0","model":"virtio"}]},"firmware":"uefi","tpm":true,)"
            R"("cloudInit":{"userData":"#cloud-config"}}})");
  EXPECT_EQ(sent[0].headers.get("Content-Type"), "application/json");
  EXPECT_EQ(registry.kindOf("web"), "vm");
  EXPECT_EQ(registry.tenantOf("web"), "ws-1");
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["action"], "create");
  EXPECT_EQ(recs[0]["engine"], "jorvvmm");
  EXPECT_EQ(recs[0]["image"], " img:1 ");
  EXPECT_EQ(recs[0]["actor"], "ostrel-api:192.0.2.1");  // the subject header counts only through a trusted proxy
  EXPECT_EQ(recs[0]["tenant"], "ostrel-dev");

  // A minimal request: no engine is sent, yet the reply and the record say "qemu".
  Reply plain = call("deploy", {}, R"({"name":"db","image":"img"})");
  EXPECT_EQ(plain.json["engine"], "qemu");
  EXPECT_EQ(controller.server().requestsTo("/controller/v1/vms")[1].body,
            R"({"apiVersion":"controller.ostrel.local/v1","kind":"VirtualMachine","metadata":{"name":"db"},"spec":{"image":"img"}})");
  EXPECT_EQ(records()[0]["engine"], "qemu");

  // Only "web" gets a live state. 3700 s is 1 h plus 100 s, shown as "1h 1m". 1048576.7 bytes are
  // cut to 1048576. "db", with no live state, lists as "starting", after the older "web".
  controller.putVM("", "web", R"({"phase":"Running","engine":"jorvvmm","uptimeS":3700,"memBytes":1048576.7})");
  Reply list = call("list");
  ASSERT_EQ(list.status, 200);
  EXPECT_FALSE(list.json.contains("success"));
  ASSERT_EQ(list.json["vms"].size(), 2u);
  EXPECT_EQ(list.json["vms"][0]["status"], "running");
  EXPECT_EQ(list.json["vms"][0]["uptime"], "1h 1m");
  EXPECT_EQ(list.json["vms"][0]["memory_usage"], 1048576);
  EXPECT_EQ(list.json["vms"][1]["status"], "starting");
}

// Each case runs from the base settings plus its own overrides. All are refused before any
// controller or ledger traffic, which the counts after the loop check.
TEST_F(VMTest, DeployRefusals) {
  const struct {
    Values env;
    std::string body;
    int status;
    std::string code;
  } cases[] = {
      {{}, "{", 400, "INVALID_JSON"},
      {{}, R"({"name":"web","image":"i","vcpu":"2"})", 400, "INVALID_JSON"},
      {{}, R"({"name":"web","image":"i","ports":[{"port":1.5}]})", 400, "INVALID_JSON"},
      {{}, "[]", 400, "INVALID_JSON"},
      {{}, R"({"image":"i"})", 400, "MISSING_NAME"},
      {{}, R"({"name":"Web","image":"i"})", 400, "INVALID_NAME"},
      {{}, R"({"name":"web","image":"  "})", 400, "MISSING_IMAGE"},
      {{}, R"({"name":"web","image":"i","engine":"QEMU"})", 400, "INVALID_ENGINE"},
      {{}, R"({"name":"web","image":"i","ports":[{"port":80},{"port":65536}]})", 400, "INVALID_PORT"},
      {{}, R"({"name":"web","image":"i","ports":[{"port":2147483648}]})", 400, "INVALID_PORT"},
      {{}, R"({"name":"web","image":"i","ports":[{"port":4294967376}]})", 400, "INVALID_PORT"},
      {{{"JORV_WORKLOAD_BACKEND", "cli"}}, R"({"name":"web","image":"i"})", 501, "VM_REQUIRES_CONTROLLER"},
      {{{"JORV_CONTROLLER_TOKEN", ""}}, R"({"name":"web","image":"i"})", 503, "BACKEND_UNCONFIGURED"},
      {{{"JORV_FORCE_KVM", "0"}}, R"({"name":"web","image":"i"})", 501, "NODE_NOT_VM_CAPABLE"},
  };
  const Values base = values;
  for (const auto& c : cases) {
    values = base;
    for (const auto& [k, v] : c.env) values[k] = v;
    Reply r = call("deploy", {}, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json["error"]["code"], c.code) << c.body << r.body;
  }
  EXPECT_EQ(controller.server().count(), 0u);
  EXPECT_EQ(ledger.count(), 0u);
  values = base;
  values["JORV_FORCE_KVM"] = "0";
  // The message embeds the capability reason.
  EXPECT_EQ(call("deploy", {}, R"({"name":"web","image":"i"})").json["error"]["message"],
            "this deployment has no usable VM engine (no usable VM engine on this node (need /dev/kvm for qemu, or an "
            "asserted jorvvmm))");
  values = base;
  values["JORV_CONTROLLER_TOKEN"] = "";
  EXPECT_EQ(call("deploy", {}, R"({"name":"web","image":"i"})").body,
            R"J({"success":false,"error":{"code":"BACKEND_UNCONFIGURED","message":"controller backend not configured; set JORV_CONTROLLER_URL and JORV_CONTROLLER_PRINCIPAL_KEY_FILE (or JORV_CONTROLLER_TOKEN)"}})J"
            "\n");

  // A controller refusal keeps its status; nothing is registered or recorded.
  values = base;
  // A VM already present makes the double refuse the create with 409, and that status reaches the
  // client.
  controller.putVM("", "web", "{}");
  Reply conflict = call("deploy", {}, R"({"name":"web","image":"i"})");
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body,
            R"({"success":false,"error":{"code":"CONTROLLER_CREATE_FAILED","message":"An internal error occurred. Please try again."}})"
            "\n");
  EXPECT_EQ(registry.kindOf("web"), "");
  EXPECT_EQ(ledger.count(), 0u);
}

TEST_F(VMTest, EachChangeLeavesOneRecord) {
  ASSERT_EQ(call("deploy", {}, R"({"name":"web","image":"i"})").status, 200);
  records();
  // Every power action sends {"action":...} to the actions path and leaves exactly one record. The
  // record's engine is the registry kind "vm".
  for (const char* action : {"start", "stop", "pause", "resume", "shutdown"}) {
    Reply r = call(action, "web");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json["action"], action);
    EXPECT_EQ(r.json["opId"].get<std::string>().substr(0, 3), "op-");
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u) << action;
    EXPECT_EQ(recs[0]["action"], action);
    EXPECT_EQ(recs[0]["engine"], "vm");
    const auto sent = controller.server().requests().back();
    EXPECT_EQ(sent.target, "/controller/v1/vms/web/actions");
    EXPECT_EQ(sent.body, std::string(R"({"action":")") + action + R"("})");
  }
  const struct {
    std::string body, name;
  } snapshots[] = {{R"({"name":"nightly"})", "nightly"}, {"", ""}, {"not json", ""}, {R"({"name":7})", ""}};
  for (const auto& s : snapshots) {
    Reply r = call("snapshot", "web", s.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json["snapshot"], s.name);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].value("snapshot", ""), s.name);
    EXPECT_EQ(controller.server().requests().back().body,
              s.name.empty() ? R"({"action":"snapshot"})" : R"({"action":"snapshot","name":")" + s.name + R"("})");
  }
  Reply deleted = call("delete", "web");
  EXPECT_EQ(deleted.status, 200);
  // Only success, id and opId.
  EXPECT_EQ(deleted.json.size(), 3u);
  EXPECT_EQ(records()[0]["engine"], "vm");
  EXPECT_EQ(registry.kindOf("web"), "");

  // Unknown to the controller: its 404, no record.
  Reply unknown = call("start", "web");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json["error"]["code"], "CONTROLLER_ACTION_FAILED");
  EXPECT_EQ(ledger.count(), 0u);
  // Known to the controller but not deployed here: the record's engine is empty.
  controller.putVM("", "other", "{}");
  // "other" is not in the registry, so its delete record has no engine member.
  EXPECT_EQ(call("delete", "other").status, 200);
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].contains("engine"));
}

TEST_F(VMTest, FailedDeleteKeepsTheVMAndLedgerTroubleNeverChangesTheReply) {
  ASSERT_EQ(call("deploy", {}, R"({"name":"web","image":"i"})").status, 200);
  records();
  // A controller 500 is passed through. A connection closed without an answer gives 502. Both keep
  // the registry entry and leave no record.
  controller.server().reply("DELETE", "/controller/v1/vms/web", {.status = 500});
  EXPECT_EQ(call("delete", "web").status, 500);
  controller.server().reply("DELETE", "/controller/v1/vms/web", {.closeWithoutAnswer = true});
  EXPECT_EQ(call("delete", "web").status, 502);
  EXPECT_EQ(registry.kindOf("web"), "vm");
  EXPECT_EQ(ledger.count(), 0u);

  // With the ledger answering 503, the stop still replies 200. The failure shows only in the log.
  ledger.reply("POST", "/v1/artifacts", {.status = 503, .body = "down"});
  tests::kit::LogCapture log;
  Reply r = call("stop", "web");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json["success"], true);
  EXPECT_NE(log.text().find("vm-ledger: TL emission failed (non-fatal) vm=web action=stop"), std::string::npos);
}

TEST_F(VMTest, RoutesOnOneVMCheckFirst) {
  for (const char* route : {"get", "console", "snapshot", "delete", "start"}) {
    // The 64-character id is one over the 63 allowed by the name rule.
    for (const std::string& id : Strings{"Web", "-w", std::string(64, 'a'), "web\n"}) {
      Reply r = call(route, id);
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.json["error"]["code"], "INVALID_ID");
      EXPECT_EQ(r.json["error"]["message"], "invalid VM id");
    }
  }
  Reply bad = call("reboot", "web");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json["error"]["code"], "INVALID_ACTION");
  // An empty URL makes the backend unconfigured. The zero request count shows that no controller
  // call was made by any check in this test.
  values["JORV_CONTROLLER_URL"] = "";
  EXPECT_EQ(call("get", "web").json["error"]["code"], "BACKEND_UNCONFIGURED");
  EXPECT_EQ(controller.server().count(), 0u);

  // The command-line backend with a controller still reads VMs, but lists none.
  values["JORV_CONTROLLER_URL"] = controller.url();
  // With the "cli" mode, the list stays empty but get and console still reach the controller.
  values["JORV_WORKLOAD_BACKEND"] = "cli";
  registry.addKind("web", workloads::kKindVM, "");
  controller.putVM("", "web", R"({"state":"Running","vncConnectionString":"vnc://h:5900"})");
  EXPECT_EQ(call("list").body, "{\"vms\":[]}\n");
  Reply got = call("get", "web");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.json["status"], "running");
  EXPECT_EQ(got.json["mode"], "vm");
  // The get item has 16 members, built from the live state.
  EXPECT_EQ(got.json.size(), 16u);
  EXPECT_EQ(call("console", "web").body,
            R"({"kind":"vnc","vnc_connection_string":"vnc://h:5900","phase":"running","ready":true})"
            "\n");
}

TEST_F(VMTest, OneWorkspacesListNeverForgetsAnothersVM) {
  keyMode();
  ASSERT_EQ(call("deploy", {}, R"({"name":"a-vm","image":"i"})", "ws-a").status, 200);
  EXPECT_TRUE(controller.hasVM("ws-a", "a-vm"));
  // Workspace B's empty list must not forget workspace A's VM, which the registry still holds.
  Reply b = call("list", {}, {}, "ws-b");
  EXPECT_EQ(b.body, "{\"vms\":[]}\n");
  EXPECT_EQ(registry.kindOf("a-vm"), "vm");
  Reply a = call("list", {}, {}, "ws-a");
  ASSERT_EQ(a.json["vms"].size(), 1u);

  // Gone at the controller: A's own list forgets it.
  controller.server().reply("GET", "/controller/v1/vms/a-vm/live", {.status = 404});
  // A 404 in A's own list drops the item and forgets the VM in the registry.
  EXPECT_EQ(call("list", {}, {}, "ws-a").body, "{\"vms\":[]}\n");
  EXPECT_EQ(registry.kindOf("a-vm"), "");

  // A transport failure fails the whole list with 502.
  registry.addKind("x", workloads::kKindVM, "ws-a");
  // The live reply is a JSON array, not an object, and that fails the whole list with 502, not
  // just the one item.
  controller.server().reply("GET", "/controller/v1/vms/x/live", {.status = 200, .body = "[]"});
  Reply failed = call("list", {}, {}, "ws-a");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.json["error"]["code"], "CONTROLLER_LIST_FAILED");
}

}  // namespace
}  // namespace ostrel::app::vm
