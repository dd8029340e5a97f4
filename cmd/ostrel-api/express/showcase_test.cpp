/*
 * Drives the showcase handlers through a router mounted at /api/v1 and compares whole bodies with
 * golden files. It also checks which scenario intent sentences isDesktopIntent classifies as
 * desktop requests.
 */
#include "cmd/ostrel-api/express/showcase.hpp"

#include <gtest/gtest.h>

#include "pkg/express/intent_rules.hpp"
#include "platform/http/recorder.hpp"
#include "platform/http/router.hpp"
#include "tests/kit/golden.hpp"

namespace ostrel::app::express {
namespace {

namespace http = platform::http;

// The reply of `target`, checked against testdata/<golden>.
void expectReply(const std::string& target, int status, const std::string& golden) {
  // A fresh router per call keeps each request independent of the others.
  http::Router root;
  auto& api = root.mount("/api/v1");
  api.get("/catalog/collections", handleCatalogCollections());
  api.get("/catalog/collections/{id}", handleCatalogCollection());
  api.get("/scenarios", handleListScenarios());
  http::ResponseRecorder w;
  auto r = http::newRequest("GET", target);
  // Routing through a real router fills path parameters such as {id} just as the server would.
  root.handler()(w, r);
  EXPECT_EQ(w.code(), status) << target;
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << target;
  tests::kit::expectGolden(w.body(), "cmd/ostrel-api/express/testdata/" + golden);
}

TEST(Showcase, GoldenReplies) {
  expectReply("/api/v1/catalog/collections", 200, "collections.json");
  expectReply("/api/v1/catalog/collections/desktop-essentials", 200, "collection_desktop_essentials.json");
  // Differs from a real id only in letter case, showing that the lookup is case-sensitive and
  // yields 404.
  expectReply("/api/v1/catalog/collections/Desktop-Essentials", 404, "collection_not_found.json");
  expectReply("/api/v1/scenarios", 200, "scenarios.json");
}

TEST(Showcase, ScenarioIntentsThatAskForADesktop) {
  http::ResponseRecorder w;
  auto r = http::newRequest("GET", "/api/v1/scenarios");
  // Calls the handler directly; it never reads the request path, so no router is needed.
  handleListScenarios()(w, r);
  auto v = platform::json::decodeBody(w.body());
  ASSERT_TRUE(v);
  std::vector<std::string> desktop;
  for (const auto& s : (*v)["result"]) {
    if (ostrel::express::isDesktopIntent(s["express_intent"].get<std::string>())) desktop.push_back(s["id"]);
  }
  // Ties the scenario texts to the intent rules: editing an intent sentence or the rules can
  // change this list.
  EXPECT_EQ(desktop, (std::vector<std::string>{"finance-trading", "education-lab", "media-production"}));
}

}  // namespace
}  // namespace ostrel::app::express
