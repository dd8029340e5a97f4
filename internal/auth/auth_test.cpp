/*
 * Exercises the authentication stage through a recording next handler that reports the workspace
 * it sees. The tests cover key extraction, workspace mapping, the public rule, and agreement
 * between the stage and Admission.
 */
#include "internal/auth/auth.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"

namespace ostrel::auth {
namespace {

namespace http = platform::http;

struct Outcome {
  int status;
  std::string workspace;  // "" when anonymous or refused
};

Outcome run(const http::Middleware& mw, http::Request r) {
  // The sentinel tells a refused request (next never ran) from an anonymous pass; both end up as
  // "" in the Outcome, and only the status tells them apart.
  std::string seen = "<not called>";
  auto h = mw([&](http::ResponseWriter&, http::Request& req) {
    const Workspace* ws = WorkspaceFromContext(req.ctx);
    seen = ws ? ws->id + "/" + ws->name : "";
  });
  http::ResponseRecorder w;
  h(w, r);
  // When next runs it writes nothing, so the status is whatever the recorder reports for an
  // untouched response; the cases expect 200 there.
  return {w.code(), seen == "<not called>" ? "" : seen};
}

// The public rule of these tests: GET /health and GET /api/v1/workloads.
bool testPublic(const http::Request& r) {
  return r.method == "GET" && (r.path == "/health" || r.path == "/api/v1/workloads");
}

http::Request withHeader(http::Request r, std::string_view name, std::string_view value) {
  r.headers.add(name, value);
  return r;
}

TEST(Auth, KeysAndWorkspaceMap) {
  auto mw = AuthMiddleware({.keys = loadKeys("k1, k2 ,,"),
                            .workspaceMap = loadWorkspaceMap(" k1:team-a , k2:team-b:Team: B ,bad,:x,y:"),
                            .isPublic = testPublic});
  auto post = http::newRequest("POST", "/api/v1/workload/deploy");
  struct Case {
    const char* name;
    const char* header;
    const char* value;
    Outcome want;
  } cases[] = {
      {"bearer second key, config blank trimmed", "Authorization", "Bearer k2", {200, "team-b/Team: B"}},
      {"id only names the workspace after its id", "Authorization", "Bearer k1", {200, "team-a/team-a"}},
      {"x-api-key", "X-API-Key", "k1", {200, "team-a/team-a"}},
      {"lower-case bearer is not a bearer header", "Authorization", "bearer k1", {401, ""}},
      {"header value is not trimmed", "Authorization", "Bearer  k1", {401, ""}},
      {"wrong key", "Authorization", "Bearer nope", {401, ""}},
      {"prefix of a key", "X-API-Key", "k", {401, ""}},
  };
  // The cases POST to a path the public rule does not cover, so every refused key yields 401
  // rather than an anonymous pass. "Bearer  k1" extracts " k1", which matches no key, and "k" is a
  // prefix of k1 but not equal to it.
  for (const auto& c : cases) {
    auto got = run(mw, withHeader(post, c.header, c.value));
    EXPECT_EQ(got.status, c.want.status) << c.name;
    EXPECT_EQ(got.workspace, c.want.workspace) << c.name;
  }
}

TEST(Auth, EmptyBearerHidesApiKeyHeader) {
  auto mw = AuthMiddleware({.keys = loadKeys("k1"), .isPublic = testPublic});
  // Authorization "Bearer " makes the extracted key empty, so the valid X-API-Key is never looked
  // at.
  auto r = withHeader(withHeader(http::newRequest("POST", "/api/v1/x"), "Authorization", "Bearer "), "X-API-Key", "k1");
  EXPECT_EQ(run(mw, r).status, 401);
}

TEST(Auth, UnmappedKeyGetsDefaultWorkspace) {
  // k1 is accepted but only "other" has a map entry, so the stage falls back to the default
  // workspace.
  auto mw = AuthMiddleware({.keys = loadKeys("k1"), .workspaceMap = loadWorkspaceMap("other:ws"), .isPublic = testPublic});
  auto got = run(mw, withHeader(http::newRequest("GET", "/api/v1/audit/events"), "X-API-Key", "k1"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.workspace, "default/Default Workspace");
}

TEST(Auth, UnauthorizedBodyIsExact) {
  // With no keys configured and a non-public path, the refusal body is produced without any
  // header.
  auto mw = AuthMiddleware({.isPublic = testPublic});
  http::ResponseRecorder w;
  auto r = http::newRequest("GET", "/api/v1/audit/events");
  mw([](http::ResponseWriter&, http::Request&) {})(w, r);
  EXPECT_EQ(w.code(), 401);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), "{\"error\":{\"code\":\"UNAUTHORIZED\",\"message\":\"Valid Brennock API key required\"}}\n");
}

TEST(Auth, PublicPathPassesAnonymouslyWithWrongKeyAndWithWorkspaceWithGoodKey) {
  auto mw = AuthMiddleware({.keys = loadKeys("k1"), .workspaceMap = loadWorkspaceMap("k1:team"), .isPublic = testPublic});
  auto r = http::newRequest("GET", "/api/v1/workloads");
  EXPECT_EQ(run(mw, withHeader(r, "X-API-Key", "wrong")).workspace, "");
  EXPECT_EQ(run(mw, withHeader(r, "X-API-Key", "wrong")).status, 200);
  EXPECT_EQ(run(mw, withHeader(r, "X-API-Key", "k1")).workspace, "team/team");
}

TEST(Auth, NoKeysConfiguredRefusesEveryPrivatePath) {
  auto mw = AuthMiddleware({.isPublic = testPublic});
  EXPECT_EQ(run(mw, withHeader(http::newRequest("POST", "/api/v1/x"), "X-API-Key", "")).status, 401);
  EXPECT_EQ(run(mw, http::newRequest("GET", "/health")).status, 200);
}

TEST(Auth, WithoutAPublicRuleEveryRequestNeedsAKey) {
  auto mw = AuthMiddleware({.keys = loadKeys("k1")});
  EXPECT_EQ(run(mw, http::newRequest("GET", "/health")).status, 401);
  EXPECT_EQ(run(mw, withHeader(http::newRequest("GET", "/health"), "X-API-Key", "k1")).status, 200);
}

// The check made before a body is read lets through exactly what the stage
// lets through.
TEST(Auth, AdmissionDecidesAsTheStage) {
  // The same settings value is copied into both the stage and the check, so each builds its own
  // Gate from identical input.
  const AuthSettings settings{.keys = loadKeys("k1, k2"), .isPublic = testPublic};
  auto mw = AuthMiddleware(settings);
  auto admits = Admission(settings);
  auto post = http::newRequest("POST", "/api/v1/workload/analyze");
  struct Case {
    const char* name;
    http::Request request;
    bool admitted;
  } cases[] = {
      {"no key", post, false},
      {"wrong key", withHeader(post, "X-API-Key", "nope"), false},
      {"empty bearer hides the key header", withHeader(withHeader(post, "Authorization", "Bearer "), "X-API-Key", "k1"),
       false},
      {"bearer key", withHeader(post, "Authorization", "Bearer k2"), true},
      {"key header", withHeader(post, "X-API-Key", "k1"), true},
      {"public path without a key", http::newRequest("GET", "/health"), true},
      {"public path with a wrong key", withHeader(http::newRequest("GET", "/health"), "X-API-Key", "nope"), true},
      {"public path, other method", http::newRequest("POST", "/health"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admits(c.request), c.admitted) << c.name;
    // For the stage, a request counts as admitted when its status is anything but 401.
    EXPECT_EQ(run(mw, c.request).status != 401, c.admitted) << c.name;
  }
  // With no keys configured an empty key is still refused, since accepted rejects an empty key
  // before comparing.
  EXPECT_FALSE(Admission({.isPublic = testPublic})(withHeader(post, "X-API-Key", "")));
}

}  // namespace
}  // namespace ostrel::auth
