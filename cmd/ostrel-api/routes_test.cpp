// The route table as the server sees it: where each handler runs.
#include <gtest/gtest.h>

#include <memory>

#include "cmd/ostrel-api/app.hpp"
#include "platform/settings/settings.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app {
namespace {

namespace http = platform::http;

// Routes that read or write files, or whose work grows with what a client
// stored or sends, must not hold an I/O thread.
TEST(Routes, FileWorkAndStoredDataRunOnTheWorkerPool) {
  tests::kit::TempDir tmp{"routes"};
  auto settings = std::make_shared<const platform::settings::Values>(platform::settings::Values{
      {"JORV_ALERTS_CONFIG", (tmp / "alert-rules.json").string()},
      {"JORV_WORKSPACE_DIR", (tmp / "workspaces").string()},
  });
  auto app = buildApp(settings);
  ASSERT_TRUE(app) << app.error().message();
  ASSERT_FALSE(buildMCPServer(**app));
  buildRouter(**app);
  const http::RouteLookup lookup = (*app)->router->lookup();

  struct Case {
    const char* method;
    const char* path;
    http::Dispatch dispatch;
  } cases[] = {
      {"GET", "/api/v1/workspace", http::Dispatch::blocking},
      {"GET", "/api/v1/workspace/manifests", http::Dispatch::blocking},
      {"PUT", "/api/v1/workspace/settings", http::Dispatch::blocking},
      {"GET", "/api/v1/ros", http::Dispatch::blocking},
      {"GET", "/api/v1/ros/ros-abc", http::Dispatch::blocking},
      {"POST", "/api/v1/ros/ros-abc/validate", http::Dispatch::blocking},
      {"POST", "/api/v1/ros/ros-abc/export", http::Dispatch::blocking},
      {"POST", "/api/v1/workload/w1/display/share", http::Dispatch::blocking},
      {"GET", "/health", http::Dispatch::inlined},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(c.method, c.path).dispatch, c.dispatch) << c.method << " " << c.path;
}

}  // namespace
}  // namespace ostrel::app
