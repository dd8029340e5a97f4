#include "cmd/ostrel-api/express/showcase.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pkg/express/intent_rules.hpp"
#include "platform/http/recorder.hpp"
#include "platform/http/router.hpp"

namespace ostrel::app::express {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

// The reply of `target`, checked against testdata/<golden>.
// OSTREL_UPDATE_GOLDEN=1 rewrites the golden files.
void expectGolden(const std::string& target, int status, const std::string& golden) {
  http::Router root;
  auto& api = root.mount("/api/v1");
  api.get("/catalog/collections", handleCatalogCollections());
  api.get("/catalog/collections/{id}", handleCatalogCollection());
  api.get("/scenarios", handleListScenarios());
  http::ResponseRecorder w;
  auto r = http::newRequest("GET", target);
  root.handler()(w, r);
  EXPECT_EQ(w.code(), status) << target;
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << target;
  const fs::path file = fs::path(std::getenv("OSTREL_SOURCE_DIR")) / "cmd/ostrel-api/express/testdata" / golden;
  if (const char* u = std::getenv("OSTREL_UPDATE_GOLDEN"); u != nullptr && std::string(u) == "1") {
    std::ofstream(file, std::ios::binary) << w.body();
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(w.body(), want.str()) << golden;
}

TEST(Showcase, GoldenReplies) {
  expectGolden("/api/v1/catalog/collections", 200, "collections.json");
  expectGolden("/api/v1/catalog/collections/desktop-essentials", 200, "collection_desktop_essentials.json");
  expectGolden("/api/v1/catalog/collections/Desktop-Essentials", 404, "collection_not_found.json");
  expectGolden("/api/v1/scenarios", 200, "scenarios.json");
}

TEST(Showcase, ScenarioIntentsThatAskForADesktop) {
  http::ResponseRecorder w;
  auto r = http::newRequest("GET", "/api/v1/scenarios");
  handleListScenarios()(w, r);
  auto v = platform::json::decodeBody(w.body());
  ASSERT_TRUE(v);
  std::vector<std::string> desktop;
  for (const auto& s : (*v)["result"]) {
    if (ostrel::express::isDesktopIntent(s["express_intent"].get<std::string>())) desktop.push_back(s["id"]);
  }
  EXPECT_EQ(desktop, (std::vector<std::string>{"finance-trading", "education-lab", "media-production"}));
}

}  // namespace
}  // namespace ostrel::app::express
