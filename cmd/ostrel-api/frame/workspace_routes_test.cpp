/*
 * Tests the workspace route handlers against a real store in a temporary directory, with the
 * store, meter and audit logger all sharing one fixed clock. call() builds a request, attaches a
 * "ws-1"/"Team One" workspace unless wsID is null, and runs the handler into a recorder. Most
 * checks compare whole response bodies byte for byte, so key order and the trailing newline
 * matter. The audit logger is queried afterwards to prove which paths record events.
 */
#include "cmd/ostrel-api/frame/workspace_routes.hpp"

#include <gtest/gtest.h>

#include "internal/auth/auth.hpp"
#include "platform/http/recorder.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::frame {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using namespace std::chrono;
using namespace std::chrono_literals;

// A fixed instant, so created_at values and the meter's day can be spelled out exactly in the
// expected bodies.
const system_clock::time_point kNow = sys_days{2025y / March / 7} + 12h;

class WorkspaceRoutesTest : public ::testing::Test {
 protected:
  tests::kit::TempDir tmp{"workspace-routes"};
  // Binds to tmp's path, so tmp must stay declared before this member.
  const fs::path& dir = tmp.path();
  // The store is created per test, after tmp and dir exist, and is given the fixed clock.
  void SetUp() override { store = std::make_unique<workspace::Store>(dir, [] { return kNow; }); }

  http::ResponseRecorder call(const http::Handler& h, std::string method, std::string_view target,
                              std::string body = {}, const char* wsID = "ws-1") {
    auto r = http::newRequest(std::move(method), target, std::move(body));
    // A null wsID leaves the context without a workspace, which drives the 401 and demo-fallback
    // cases.
    if (wsID != nullptr) {
      r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{wsID, "Team One"}));
    }
    http::ResponseRecorder w;
    h(w, r);
    return w;
  }

  std::unique_ptr<workspace::Store> store;
  // The meter and audit logger share the store's fixed clock, so "today" and event times line up
  // with kNow.
  metering::Meter meter{[] { return kNow; }};
  audit::Logger auditLog{100, false, [] { return kNow; }};
};

TEST_F(WorkspaceRoutesTest, GetWorkspaceShowsRecordMembersAndUsage) {
  const auth::Workspace ws{"ws-1", "Team One"};
  // This conversion has no workspace, so it is left out of ws-1's conversions_today, which reads 1
  // below.
  meter.RecordConversion("192.0.2.1", nullptr);
  meter.RecordConversion("192.0.2.1", &ws);
  ASSERT_FALSE(store->RecordManifest("ws-1", {.id = "m-1", .sourceImage = "alpine", .confidence = 80, .convertedAt = kNow}));

  auto w = call(handleGetWorkspace(*store, meter), "GET", "/api/v1/workspace");
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  // owner_id is empty for a record the store created itself, and members lists only the caller.
  EXPECT_EQ(w.body(),
            R"({"result":{"created_at":"2025-03-07T12:00:00Z","id":"ws-1","manifests_count":1,)"
            R"("members":[{"id":"ws-1","name":"Team One","role":"admin"}],"name":"Team One","owner_id":"",)"
            R"("usage":{"conversions_today":1,"deploys_today":0}},"success":true})"
            "\n");

  // Without a workspace the demonstration workspace stands in.
  w = call(handleGetWorkspace(*store, meter), "GET", "/api/v1/workspace", "", nullptr);
  EXPECT_EQ(w.code(), 200);
  auto v = platform::json::decodeBody(w.body());
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["result"]["id"], "demo");
  EXPECT_EQ((*v)["result"]["name"], "Demo Workspace");
  // The demo workspace has no manifests of its own.
  EXPECT_EQ((*v)["result"]["manifests_count"], 0);
}

TEST_F(WorkspaceRoutesTest, ListManifests) {
  auto w = call(handleListWorkspaceManifests(*store), "GET", "/api/v1/workspace/manifests");
  // An empty store still yields an empty "manifests" array, not an absent key.
  EXPECT_EQ(w.body(), "{\"manifests\":[],\"success\":true}\n");
  ASSERT_FALSE(store->RecordManifest("ws-1", {.id = "m-1", .sourceImage = "a&b", .confidence = 70, .convertedAt = kNow}));
  w = call(handleListWorkspaceManifests(*store), "GET", "/api/v1/workspace/manifests");
  EXPECT_EQ(w.body(),
            R"({"manifests":[{"id":"m-1","source_image":"a\u0026b","confidence":70,"converted_at":"2025-03-07T12:00:00Z"}],)"
            R"("success":true})"
            "\n");
}

TEST_F(WorkspaceRoutesTest, RoutesThatNeedAWorkspace) {
  // Both handlers get the same PUT; each refuses before looking at the method or the body.
  const http::Handler handlers[] = {handleListWorkspaceManifests(*store), handleUpdateWorkspaceSettings(*store, auditLog)};
  for (const auto& h : handlers) {
    auto w = call(h, "PUT", "/api/v1/workspace/settings", R"({"name":"x"})", nullptr);
    EXPECT_EQ(w.code(), 401);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    EXPECT_EQ(w.body(), "{\"error\":{\"code\":\"UNAUTHORIZED\",\"message\":\"Authentication required\"}}\n");
  }
  // A refusal for lack of a workspace writes no audit event.
  EXPECT_TRUE(auditLog.Query({}).empty());
}

TEST_F(WorkspaceRoutesTest, RenameRecordsTheEventAndAnswersTheRecord) {
  // The upper-case key, the unknown member and the trailing text after the first value are all
  // accepted.
  auto w = call(handleUpdateWorkspaceSettings(*store, auditLog), "PUT", "/api/v1/workspace/settings",
                R"({"NAME":"Renamed","other":[1]} trailing)");
  EXPECT_EQ(w.code(), 200);
  // The reply holds the updated record (id, name, created_at) rather than the full workspace
  // summary.
  EXPECT_EQ(w.body(),
            R"({"result":{"id":"ws-1","name":"Renamed","created_at":"2025-03-07T12:00:00Z"},"success":true})"
            "\n");
  EXPECT_EQ(store->Get("ws-1", "Team One").name, "Renamed");

  const auto events = auditLog.Query({});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, "workspace.settings");
  EXPECT_EQ(events[0].outcome, "success");
  // The actor is the workspace id, taken from the request context by RecordFromRequest.
  EXPECT_EQ(events[0].actorId, "ws-1");
  EXPECT_EQ(events[0].actorIp, "192.0.2.1");
  EXPECT_EQ(events[0].resourceType, "workspace");
  EXPECT_EQ(events[0].resourceId, "ws-1");
  EXPECT_EQ(events[0].detail, "workspace settings updated");
  EXPECT_TRUE(events[0].metadata.empty());

  // An empty name or null body keeps the record and still succeeds.
  for (const char* body : {"{}", R"({"name":""})", "null", R"({"name":null})"}) {
    w = call(handleUpdateWorkspaceSettings(*store, auditLog), "PUT", "/api/v1/workspace/settings", body);
    EXPECT_EQ(w.code(), 200) << body;
    EXPECT_NE(w.body().find("\"name\":\"Renamed\""), std::string::npos) << body;
  }
}

TEST_F(WorkspaceRoutesTest, RenameRefusesBodiesThatAreNotSettings) {
  // The name alone is as long as the bound, so the read stops inside the string and the value
  // cannot decode.
  const std::string oversized = R"({"name":")" + std::string(MaxSettingsBody, 'x') + R"("})";
  // Covers an empty body, whitespace, a bare word, an array, a string, a numeric name and a
  // cut-off object.
  for (const std::string& body : {std::string(), std::string("   "), std::string("nope"), std::string("[]"),
                                  std::string("\"name\""), std::string(R"({"name":5})"), std::string(R"({"name":)"),
                                  oversized}) {
    auto w = call(handleUpdateWorkspaceSettings(*store, auditLog), "PUT", "/api/v1/workspace/settings", body);
    EXPECT_EQ(w.code(), 400) << body.substr(0, 40);
    EXPECT_EQ(w.body(), "{\"error\":{\"code\":\"INVALID_BODY\",\"message\":\"Invalid JSON body\"}}\n");
  }
  // None of the refused bodies left an event.
  EXPECT_TRUE(auditLog.Query({}).empty());

  // A small value followed by padding beyond the bound still decodes: only the first value is read.
  auto w = call(handleUpdateWorkspaceSettings(*store, auditLog), "PUT", "/api/v1/workspace/settings",
                R"({"name":"ok"})" + std::string(MaxSettingsBody, ' '));
  EXPECT_EQ(w.code(), 200);
}

TEST_F(WorkspaceRoutesTest, FailedWriteAnswers500AndRecordsAFailure) {
  // Get makes the record exist on disk; its file is then replaced by a directory of the same name.
  store->Get("ws-1", "Team One");
  fs::remove(dir / "ws-1.json");
  fs::create_directory(dir / "ws-1.json");  // the cached record can no longer be written
  auto w = call(handleUpdateWorkspaceSettings(*store, auditLog), "PUT", "/api/v1/workspace/settings",
                R"({"name":"Renamed"})");
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), "{\"error\":{\"code\":\"INTERNAL\",\"message\":\"Failed to update settings\"}}\n");
  const auto events = auditLog.Query({});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].outcome, "failure");
  EXPECT_EQ(events[0].detail, "settings update failed");
  EXPECT_EQ(events[0].resourceId, "ws-1");
}

TEST_F(WorkspaceRoutesTest, UsageStats) {
  meter.RecordConversion("192.0.2.1", nullptr);
  meter.RecordConversion("192.0.2.1", nullptr);
  auto w = call(handleUsageStats(meter), "GET", "/api/v1/metering/stats");
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  // Two conversions from one address without a workspace give one active key and two conversions.
  EXPECT_EQ(w.body(), "{\"active_keys\":1,\"date\":\"2025-03-07\",\"total_conversions\":2,\"total_deploys\":0}\n");
}

}  // namespace
}  // namespace ostrel::app::frame
