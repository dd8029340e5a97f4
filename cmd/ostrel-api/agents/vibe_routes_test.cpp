/*
 * Calls the three vibe handlers directly, with built requests and a response recorder, against an
 * orchestrator backed by the rule planner. call() builds each request and attaches a workspace
 * unless ws is null. The tests compare whole reply bodies, which checks both the status codes and
 * the order in which the handlers check their input. started() opens a session for the turn tests.
 */
#include "cmd/ostrel-api/agents/vibe_routes.hpp"

#include <gtest/gtest.h>

#include "internal/auth/auth.hpp"
#include "pkg/vibe/rule_planner.hpp"
#include "platform/http/recorder.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::agents {
namespace {

namespace http = platform::http;
namespace json = platform::json;

// Builds the exact failure envelope, including the trailing newline writeJSON ends with. code and
// message are inserted unescaped, so they must contain no quote or backslash.
std::string failure(std::string_view code, std::string_view message) {
  return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
         R"("},"success":false})" "\n";
}

class VibeRoutesTest : public ::testing::Test {
 protected:
  http::ResponseRecorder call(const http::Handler& h, std::string body, std::string id = {},
                              const char* ws = "team-a") {
    // The same method and path serve every handler; the handlers read only the body, the path id
    // and the workspace.
    auto r = http::newRequest("POST", "/api/v1/vibe/session", std::move(body));
    if (!id.empty()) r.pathParams = {{"id", std::move(id)}};
    // The workspace's id and name are both ws.
    if (ws != nullptr) r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{ws, ws}));
    http::ResponseRecorder w;
    h(w, r);
    return w;
  }
  std::string started() {
    auto w = call(handleVibeStart(*o_), R"({"goal":"a <redis> & cache"})");
    EXPECT_EQ(w.code(), 200) << w.body();
    // A refused start fails the calling test through EXPECT_EQ; the session id is then read from
    // the reply.
    return (*json::decodeBody(w.body()))["session"]["id"].get<std::string>();
  }

  std::unique_ptr<vibe::Orchestrator> o_ =
      vibe::New(std::make_shared<vibe::RulePlanner>(ostrel::express::Hosting{}), nullptr, nullptr);
};

TEST_F(VibeRoutesTest, StartChecksInOrder) {
  struct Case {
    std::string name, body;
    const char* ws;
    int status;
    std::string reply;
  };
  // The goal alone is MaxVibeBody bytes long, so the read stops inside it and no complete value
  // remains.
  const std::string over = R"({"goal":")" + std::string(MaxVibeBody, 'g') + R"("})";
  // A number goal and an array are refused as INVALID_JSON. A blank goal is refused before the
  // missing workspace is noticed, and a null body counts as a blank goal.
  const std::vector<Case> cases = {
      {"over the limit", over, "team-a", 400, failure("INVALID_JSON", "Could not parse request body")},
      {"not JSON", "{goal", "team-a", 400, failure("INVALID_JSON", "Could not parse request body")},
      {"goal a number", R"({"goal":5})", "team-a", 400, failure("INVALID_JSON", "Could not parse request body")},
      {"an array", R"([])", "team-a", 400, failure("INVALID_JSON", "Could not parse request body")},
      {"blank goal, no workspace", R"({"goal":" \t"})", nullptr, 400,
       failure("EMPTY_GOAL", "Describe what you want to build")},
      {"null", "null", "team-a", 400, failure("EMPTY_GOAL", "Describe what you want to build")},
      {"no workspace", R"({"goal":"x"})", nullptr, 401, failure("UNAUTHORIZED", "authentication required")},
  };
  for (const Case& c : cases) {
    auto w = call(handleVibeStart(*o_), c.body, {}, c.ws);
    EXPECT_EQ(w.code(), c.status) << c.name;
    EXPECT_EQ(w.body(), c.reply) << c.name;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  }
  // Trailing data after the first value is not read; the envelope escapes HTML.
  auto w = call(handleVibeStart(*o_), R"({"goal":"a <redis> & cache","mode":"Enterprise"} trailing)");
  ASSERT_EQ(w.code(), 200) << w.body();
  EXPECT_TRUE(w.body().starts_with(R"({"session":{"id":"vibe-)")) << w.body();
  EXPECT_TRUE(w.body().ends_with(",\"success\":true}\n"));
  EXPECT_NE(w.body().find(R"("goal":"a \u003credis\u003e \u0026 cache","stage":"design","mode":"enterprise")"),
            std::string::npos);
  // A goal in invalid UTF-8 is read with U+FFFD in place of the bad byte.
  w = call(handleVibeStart(*o_), "{\"goal\":\"redis \xC3(\"}");
  ASSERT_EQ(w.code(), 200) << w.body();
  EXPECT_NE(w.body().find("\"goal\":\"redis \xEF\xBF\xBD(\""), std::string::npos) << w.body();
}

TEST_F(VibeRoutesTest, TurnAndGetChecksInOrder) {
  const std::string id = started();
  struct Case {
    std::string name, body, id;
    const char* ws;
    int status;
    std::string reply;
  };
  // A params array fails decoding. The intent check runs before the workspace check. An unknown id
  // and another workspace's id get the same 404.
  const std::vector<Case> cases = {
      {"params not an object", R"({"intent":"ask","params":[1]})", id, "team-a", 400,
       failure("INVALID_JSON", "Could not parse request body")},
      {"bad intent, no workspace", R"({"intent":"approve"})", id, nullptr, 400,
       failure("BAD_INTENT", "intent must be confirm, skip, edit, or ask")},
      {"no workspace", R"({"intent":"ask"})", id, nullptr, 401, failure("UNAUTHORIZED", "authentication required")},
      {"unknown id", R"({"intent":"ask"})", "vibe-0", "team-a", 404, failure("NOT_FOUND", "session not found")},
      {"foreign id", R"({"intent":"ask"})", id, "team-b", 404, failure("NOT_FOUND", "session not found")},
  };
  for (const Case& c : cases) {
    auto w = call(handleVibeTurn(*o_), c.body, c.id, c.ws);
    EXPECT_EQ(w.code(), c.status) << c.name;
    EXPECT_EQ(w.body(), c.reply) << c.name;
  }
  // Get also answers 404 for another workspace's session and 401 when there is no workspace.
  EXPECT_EQ(call(handleVibeGet(*o_), "", id, "team-b").body(), failure("NOT_FOUND", "session not found"));
  EXPECT_EQ(call(handleVibeGet(*o_), "", id, nullptr).code(), 401);

  // " Confirm " is confirm.
  auto w = call(handleVibeTurn(*o_), R"({"intent":" Confirm ","params":{"confirm_irreversible":true}})", id);
  ASSERT_EQ(w.code(), 200) << w.body();
  EXPECT_EQ((*json::decodeBody(w.body()))["session"]["stage"], "scaffold");
  // Skip to done: nothing left to confirm.
  for (int i = 0; i < 5; ++i) call(handleVibeTurn(*o_), R"({"intent":"skip"})", id);
  EXPECT_EQ(call(handleVibeTurn(*o_), R"({"intent":"skip"})", id).body(),
            failure("NO_PROPOSAL", "no action awaiting confirmation"));
}

TEST_F(VibeRoutesTest, EditedParametersAreWrittenBackSortedWithTheirNumbers) {
  const std::string id = started();
  // A blocked deploy keeps its edited parameters in the proposal.
  for (int i = 0; i < 3; ++i) call(handleVibeTurn(*o_), R"({"intent":"skip"})", id);
  // In the reply, 1.0 is written back as 1 and 1e21 as 1e+21. Object keys come out sorted, nested
  // ones too, so b holds a before z, and the edited keys sort among the proposal's own, such as
  // intent and plan.
  auto w = call(handleVibeTurn(*o_), R"({"intent":"edit","params":{"n":[1,1.5,1e21,1.0],"b":{"z":1,"a":2}}})", id);
  ASSERT_EQ(w.code(), 200) << w.body();
  const std::string body = w.body();
  EXPECT_NE(body.find(R"("params":{"b":{"a":2,"z":1},"intent":")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("n":[1,1.5,1e+21,1],"plan":{"name":"Redis","version":"7.2",)"), std::string::npos) << body;

  // Deep nesting within the decoder's bound is kept and written back whole.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  w = call(handleVibeTurn(*o_), R"({"intent":"edit","params":{"deep":)" + deep + "}}", id);
  ASSERT_EQ(w.code(), 200);
  EXPECT_NE(w.body().find(R"("deep":)" + deep), std::string::npos);
}

}  // namespace
}  // namespace ostrel::app::agents
