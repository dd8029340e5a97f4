/*
 * Exercises the Actions proxy against an in-process Corvel double. The fixture builds a
 * CorvelActions over a fixed settings map pointing at the double, and helpers drive each handler
 * through a response recorder. The tests check the plain-text failures, that status and body pass
 * through unchanged, that the incoming query is dropped, how run ids are escaped, and both reply
 * caps.
 */
#include "cmd/ostrel-api/workloads/corvel_actions.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "tests/doubles/corvel/corvel_double.hpp"

namespace ostrel::app::workloads {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;
namespace http = platform::http;

class ActionsTest : public ::testing::Test {
 protected:
  CorvelActions actions(Values v) { return CorvelActions(std::make_shared<platform::settings::Values>(std::move(v))); }
  Values configured(std::string token = "corvel-t") {
    // CorvelSettings::read strips this trailing "/", so the targets the double records start with
    // a single "/api".
    return {{"CORVEL_ENDPOINT", corvel.url() + "/"}, {"CORVEL_API_TOKEN", std::move(token)}};
  }
  http::ResponseRecorder validate(const CorvelActions& a, std::string body) {
    // The "?x=1" query is not forwarded: the target the double records below has none.
    auto r = http::newRequest("POST", "/api/v1/actions/validate?x=1", std::move(body));
    http::ResponseRecorder w;
    a.handleValidateActions(w, r);
    return w;
  }
  http::ResponseRecorder run(const CorvelActions& a, const std::string& id) {
    // The path is the same in every call. The id reaches the handler only through pathParams, and
    // an empty id selects the list handler instead.
    auto r = http::newRequest("GET", "/api/v1/actions/runs/x?page=2");
    http::ResponseRecorder w;
    if (id.empty()) {
      a.handleListActionRuns(w, r);
    } else {
      r.pathParams = {{"id", id}};
      a.handleGetActionRun(w, r);
    }
    return w;
  }
  tests::doubles::CorvelDouble corvel;
};

TEST_F(ActionsTest, NotConfiguredAnswersPlainText) {
  auto a = actions({{"CORVEL_API_TOKEN", "t"}});
  auto v = validate(a, "on: push");
  EXPECT_EQ(v.code(), 503);
  EXPECT_EQ(v.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(v.body(), "corvel endpoint not configured (set CORVEL_ENDPOINT to validate Actions workflows)\n");
  auto g = run(a, "");
  EXPECT_EQ(g.code(), 503);
  EXPECT_EQ(g.body(), "corvel endpoint not configured\n");
  // No request reached the double, because the endpoint check runs before anything is sent.
  EXPECT_EQ(corvel.server().count(), 0u);
}

TEST_F(ActionsTest, ValidationPassesTheBodyAndTheAnswerThrough) {
  corvel.server().reply("POST", "/api/v1/actions/validate", {.status = 422, .body = R"({"valid":false})"});
  auto w = validate(actions(configured()), "on: push\n");
  EXPECT_EQ(w.code(), 422);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), R"({"valid":false})");
  auto sent = corvel.server().requests().at(0);
  EXPECT_EQ(sent.target, "/api/v1/actions/validate");
  EXPECT_EQ(sent.body, "on: push\n");
  EXPECT_EQ(sent.headers.get("Content-Type"), "application/x-yaml");
  EXPECT_EQ(sent.headers.get("Authorization"), "Bearer corvel-t");

  // Without a token nothing claims one; a body over 1 MiB is refused whole.
  validate(actions(configured("")), "x");
  // Index 1 is the empty-token request just above. forward sets Authorization only when the token
  // is non-empty.
  EXPECT_FALSE(corvel.server().requests().at(1).headers.has("Authorization"));
  auto big = validate(actions(configured()), std::string((1 << 20) + 1, 'y'));
  EXPECT_EQ(big.code(), 400);
  EXPECT_EQ(big.body(), "read body\n");
  // The count is still two: the body one byte over 1 MiB was refused while it was read, before any
  // send.
  EXPECT_EQ(corvel.server().count(), 2u);

  // Corvel's answer is cut at 1 MiB.
  corvel.server().reply("POST", "/api/v1/actions/validate", {.hugeBodyBytes = (1 << 20) + 100});
  // The double sends 100 bytes over MaxActionsValidateBody, and the proxy answers with exactly the
  // first 1 MiB rather than an error.
  EXPECT_EQ(validate(actions(configured()), "x").body().size(), 1u << 20);
}

TEST_F(ActionsTest, RunsGoToOneEscapedSegmentWithoutTheQuery) {
  corvel.server().reply("GET", "/api/v1/actions/runs", {.status = 200, .body = "[]"});
  auto list = run(actions(configured()), "");
  EXPECT_EQ(list.code(), 200);
  EXPECT_EQ(list.body(), "[]");
  struct Case {
    std::string id;
    std::string target;
  } cases[] = {
      {"a/b", "/api/v1/actions/runs/a%2Fb"},
      {"a b", "/api/v1/actions/runs/a%20b"},
      {"$&+:=@", "/api/v1/actions/runs/$&+:=@"},
      {"r?x#y%", "/api/v1/actions/runs/r%3Fx%23y%25"},
  };
  for (const auto& c : cases) {
    // The double matches the decoded path: the id as one segment.
    corvel.server().reply("GET", "/api/v1/actions/runs/" + c.id, {.status = 404, .body = R"({"error":"no run"})"});
    auto w = run(actions(configured()), c.id);
    EXPECT_EQ(w.code(), 404);
    EXPECT_EQ(w.body(), R"({"error":"no run"})");
    // "$&+:=@" reach Corvel as they are, while "/", space, "?", "#" and "%" are escaped as %XX.
    EXPECT_EQ(corvel.server().requests().back().target, c.target);
  }
  corvel.server().reply("GET", "/api/v1/actions/runs", {.hugeBodyBytes = (4 << 20) + 10});
  // Runs use kRunsReplyLimit, so a reply 10 bytes over 4 MiB is cut to exactly 4 MiB.
  EXPECT_EQ(run(actions(configured()), "").body().size(), 4u << 20);

  // Nothing answers at this endpoint, so the send fails and forward reports 502 with the transport
  // cause appended.
  auto down = run(actions({{"CORVEL_ENDPOINT", "http://127.0.0.1:1"}}), "");
  EXPECT_EQ(down.code(), 502);
  EXPECT_TRUE(down.body().starts_with("contacting corvel: ")) << down.body();
}

}  // namespace
}  // namespace ostrel::app::workloads
