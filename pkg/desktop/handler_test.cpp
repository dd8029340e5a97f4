/*
 * Drives the desktop routes end to end. Each test seeds a database double, mounts the handler
 * under /api/v1 on a fresh router and sends requests as a chosen workspace. It then checks the
 * status, the exact body, the rows left in the double and the audit events. The fixture's
 * constructor wires things in a fixed order: seed rows, stub the host check, install the audit
 * log, register the routes, take the router's handler. Workspace ws-a owns i1 and ws-b owns i2, so
 * every instance route can be tried against a foreign instance.
 */
#include "pkg/desktop/handler.hpp"

#include <gtest/gtest.h>

#include "internal/auth/auth.hpp"
#include "platform/http/recorder.hpp"
#include "tests/doubles/supabase/supabase_double.hpp"

namespace ostrel::desktop {
namespace {

namespace http = platform::http;
using tests::doubles::SupabaseDouble;

class HandlerTest : public testing::Test {
 protected:
  HandlerTest() {
    // i1 belongs to ws-a, the default caller; i2 and its snapshot s2 belong to ws-b and stand for
    // another workspace's records.
    db_.seed("desktop_instances", R"({"id":"i1","org_id":"ws-a","status":"running","execution_mode":"container"})");
    db_.seed("desktop_instances", R"({"id":"i2","org_id":"ws-b","status":"running","execution_mode":"vm"})");
    db_.seed("desktop_profile_snapshots", R"({"id":"s2","instance_id":"i2","label":"x"})");
    db_.seed("desktop_apps", R"({"id":"a1","name":"Firefox"})");
    // The host capability check is stubbed to pass, so toggles here never depend on the test
    // machine's KVM, qemu or container runtime.
    store_.SetHostCapCheck([](std::string_view) { return platform::Error(); });
    handler_.SetAuditLogger(audit_);
    handler_.RegisterRoutes(router_.mount("/api/v1"));
    serve_ = router_.handler();
  }

  // One request as workspace `ws` ("" for none).
  http::ResponseRecorder call(std::string method, const std::string& path, std::string body = {},
                              const std::string& ws = "ws-a") {
    auto r = http::newRequest(std::move(method), "/api/v1" + path, std::move(body));
    // An empty ws sends the request with no workspace in its context; otherwise the workspace
    // carries ws in both fields.
    if (!ws.empty()) r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{ws, ws}));
    http::ResponseRecorder w;
    serve_(w, r);
    return w;
  }

  std::vector<audit::Entry> events(const std::string& action) const { return audit_->Query({.action = action}); }

  SupabaseDouble db_{"anon", "service"};
  // The frontend URL here is the prefix that the share route's url is checked against.
  Store store_{{.supabaseURL = db_.url(), .anonKey = "anon", .serviceKey = "service",
                .display = {.frontendURL = "https://app.example", .probeHost = "127.0.0.1", .probePort = 1}}};
  Handler handler_{store_};
  std::shared_ptr<audit::Logger> audit_ = audit::New(100, false);
  http::Router router_;
  http::Handler serve_;
};

// The thirteen routes that name an instance, each as a method and the path suffix after the
// instance id; restore names s2, the snapshot seeded for i2.
const std::pair<const char*, const char*> kInstanceRoutes[] = {
    {"GET", ""},
    {"PATCH", ""},
    {"DELETE", ""},
    {"POST", "/toggle"},
    {"GET", "/profile"},
    {"POST", "/profile/backup"},
    {"GET", "/profile/snapshots"},
    {"POST", "/profile/restore/s2"},
    {"GET", "/profile-stats"},
    {"GET", "/display"},
    {"GET", "/display/stats"},
    {"POST", "/display/share"},
    {"GET", "/screenshot"},
};

TEST_F(HandlerTest, OwnershipCheckOnEveryInstanceRoute) {
  for (const auto& [method, suffix] : kInstanceRoutes) {
    const std::string route = std::string(method) + " " + suffix;
    auto anonymous = call(method, std::string("/desktop/instances/i2") + suffix, "{}", "");
    EXPECT_EQ(anonymous.code(), 401) << route;
    EXPECT_EQ(anonymous.body(), R"({"error":"authentication required"})" "\n") << route;
    // For ws-a, another workspace's instance, a missing one, and ids shaped like an extra query
    // filter or a wildcard all give the same 404, so foreign and missing look alike.
    for (const char* id : {"i2", "missing", "i2&org_id=eq.ws-b", "i*"}) {
      auto foreign = call(method, std::string("/desktop/instances/") + id + suffix, "{}");
      EXPECT_EQ(foreign.code(), 404) << route << " " << id;
      EXPECT_EQ(foreign.body(), R"({"error":"instance not found"})" "\n") << route;
    }
  }
  // Every GET to the double fails, so the ownership lookup itself fails and the route answers 500
  // with fixed text rather than the store's error.
  db_.fault({.method = "GET"});
  EXPECT_EQ(call("GET", "/desktop/instances/i1").body(), R"({"error":"failed to get instance"})" "\n");
  db_.clearFaults();
  // Nothing of i2 was written, and nothing was recorded.
  EXPECT_EQ(db_.rows("desktop_instances").at(1)["status"], "running");
  EXPECT_EQ(db_.rows("desktop_instances").size(), 2u);
  EXPECT_TRUE(audit_->Query({}).empty());
}

TEST_F(HandlerTest, WhoNeedsAWorkspace) {
  // Apps and the notice answer without a workspace, while the instance list, dedup stats and team
  // catalogues give 401.
  EXPECT_EQ(call("GET", "/desktop/apps", "", "").code(), 200);
  EXPECT_EQ(call("GET", "/desktop/apps/a1", "", "").code(), 200);
  EXPECT_EQ(call("GET", "/desktop/apps/zz", "", "").body(), R"({"error":"app not found"})" "\n");
  auto notice = call("GET", "/desktop/ode-license", "", "");
  EXPECT_EQ(notice.body(), std::string(R"({"license_notice":")") + std::string(kODELicenseNotice) + "\"}\n");
  for (const char* path : {"/desktop/instances", "/desktop/dedup-stats", "/desktop/team-catalogs"}) {
    EXPECT_EQ(call("GET", path, "", "").code(), 401) << path;
  }
  // A workspace with no rows gets an empty JSON array rather than an error.
  EXPECT_EQ(call("GET", "/desktop/instances", "", "ws-empty").body(), "[]\n");
  EXPECT_EQ(call("GET", "/desktop/team-catalogs").body(), "[]\n");
}

TEST_F(HandlerTest, CreateInstanceBodies) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // Empty, non-object, wrongly typed and oversized bodies all read as invalid; kMaxBodyBytes + 1
  // spaces is one byte over the limit. An object lacking name, and JSON null, fail the
  // required-field check instead.
  const Case cases[] = {
      {"", 400, "invalid request body"},
      {"[1]", 400, "invalid request body"},
      {R"({"app_id":7,"name":"x"})", 400, "invalid request body"},
      {std::string(kMaxBodyBytes + 1, ' '), 400, "invalid request body"},
      {R"({"app_id":"a1"})", 400, "app_id and name are required"},
      {"null", 400, "app_id and name are required"},
  };
  for (const auto& c : cases) {
    auto w = call("POST", "/desktop/instances", c.body);
    EXPECT_EQ(w.code(), c.status) << c.body.substr(0, 30);
    EXPECT_EQ(w.body(), R"({"error":")" + c.error + "\"}\n") << c.body.substr(0, 30);
  }
  // The sent status is not kept: the row starts pending with execution mode container by default,
  // display passes through, and org_id comes from the workspace.
  auto created = call("POST", "/desktop/instances", R"({"app_id":"a1","name":"desk","status":"running","display":"spice"})");
  ASSERT_EQ(created.code(), 201) << created.body();
  const auto row = db_.rows("desktop_instances").back();
  EXPECT_EQ(row["status"], "pending");
  EXPECT_EQ(row["execution_mode"], "container");
  EXPECT_EQ(row["org_id"], "ws-a");
  EXPECT_EQ(row["display"], "spice");
  auto ev = events("desktop.instance.create");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].resourceId, row["id"].get<std::string>());
  EXPECT_EQ(ev[0].metadata, (std::map<std::string, std::string>{{"app_id", "a1"}, {"execution_mode", "container"}, {"name", "desk"}}));

  // With every POST failing, creation answers 500 yet still leaves an event; the check expects
  // that failure at index 0, ahead of the earlier success.
  db_.fault({.method = "POST"});
  EXPECT_EQ(call("POST", "/desktop/instances", R"({"app_id":"a1","name":"desk"})").body(),
            R"({"error":"failed to create instance"})" "\n");
  EXPECT_EQ(events("desktop.instance.create").at(0).outcome, "failure");
}

TEST_F(HandlerTest, ToggleFailureKeepsThePhasesInTheAuditOnly) {
  // Only the snapshot row insert fails, so the container-to-vm toggle passes preflight and stop
  // and fails at snapshot; the reply has fixed text while the audit keeps phases and modes.
  db_.fault({.method = "POST", .table = "desktop_profile_snapshots"});
  auto w = call("POST", "/desktop/instances/i1/toggle");
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), R"({"error":"failed to commit execution mode"})" "\n");
  auto ev = events("desktop.toggle_mode");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].outcome, "failure");
  EXPECT_EQ(ev[0].metadata, (std::map<std::string, std::string>{
                                {"from_mode", "container"}, {"phases", "preflight:ok,stop:ok,snapshot:error"}, {"to_mode", "vm"}}));
}

TEST_F(HandlerTest, BackupRestoreShareAndScreenshot) {
  auto backup = call("POST", "/desktop/instances/i1/profile/backup");
  EXPECT_EQ(backup.code(), 201);
  EXPECT_NE(backup.body().find(R"("label":"backup-)"), std::string::npos) << backup.body();
  EXPECT_EQ(events("desktop.profile.backup").at(0).metadata.at("label"), "");

  // s2 belongs to i2, so restoring it through i1 answers 500 and records a failed restore event.
  auto restore = call("POST", "/desktop/instances/i1/profile/restore/s2");
  EXPECT_EQ(restore.code(), 500);
  EXPECT_EQ(restore.body(), R"({"error":"failed to restore snapshot"})" "\n");
  EXPECT_EQ(events("desktop.profile.restore").at(0).outcome, "failure");

  struct Case {
    std::string body;
    int status;
    std::string hours;  // of the audit event, or the error text
  };
  // An expiry over 24 is refused; non-integers, values beyond an integer and strings are invalid
  // bodies; a missing, zero or negative expiry becomes 1 hour; 24 is kept.
  const Case shares[] = {
      {R"({"expiry_hours":25})", 400, "expiry_hours must be at most 24"},
      {"", 400, "invalid request body"},
      {R"({"expiry_hours":1e30})", 400, "invalid request body"},
      {R"({"expiry_hours":99999999999999999999})", 400, "invalid request body"},
      {R"({"expiry_hours":"6"})", 400, "invalid request body"},
      {"{}", 201, "1"},
      {R"({"expiry_hours":0})", 201, "1"},
      {R"({"expiry_hours":-3})", 201, "1"},
      {R"({"expiry_hours":24})", 201, "24"},
  };
  for (const auto& c : shares) {
    // A fresh log per case makes index 0 this case's event only, and a refused share must leave
    // none.
    audit_ = audit::New(100, false);
    handler_.SetAuditLogger(audit_);
    auto w = call("POST", "/desktop/instances/i1/display/share", c.body);
    EXPECT_EQ(w.code(), c.status) << c.body;
    if (c.status != 201) {
      EXPECT_EQ(w.body(), R"({"error":")" + c.hours + "\"}\n");
      EXPECT_TRUE(events("desktop.display.share").empty());
      continue;
    }
    EXPECT_NE(w.body().find(R"("url":"https://app.example/share/)"), std::string::npos);
    EXPECT_EQ(events("desktop.display.share").at(0).metadata.at("expiry_hours"), c.hours);
  }

  // With the log removed, the screenshot still answers 200 with a PNG content type, the demo
  // header set, and a body that opens with the PNG signature.
  handler_.SetAuditLogger(nullptr);  // without a log the routes answer the same
  auto shot = call("GET", "/desktop/instances/i1/screenshot");
  EXPECT_EQ(shot.code(), 200);
  EXPECT_EQ(shot.sentHeaders().get("Content-Type"), "image/png");
  EXPECT_EQ(shot.sentHeaders().get("X-Jorv-Is-Demo"), "true");
  EXPECT_EQ(shot.body().substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace ostrel::desktop
