#include <gtest/gtest.h>

#include <memory>

#include "cmd/ostrel-api/app.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app {
namespace {

namespace http = platform::http;

// How the full route table serves routes whose cost grows with what a client
// stored or sends: none of them may hold an I/O thread.
TEST(RouteTable, RoutesThatGrowWithStoredDataRunOnWorkers) {
  auto app = buildApp(std::make_shared<platform::settings::Values>());
  ASSERT_TRUE(app) << app.error().message();
  ASSERT_FALSE(buildMCPServer(**app));
  buildRouter(**app);
  const http::RouteLookup lookup = (*app)->router->lookup();

  struct Case {
    const char* method;
    const char* path;
    http::Dispatch dispatch;
  };
  const Case cases[] = {
      {"GET", "/api/v1/ros", http::Dispatch::blocking},
      {"GET", "/api/v1/ros/ros-abc", http::Dispatch::blocking},
      {"POST", "/api/v1/ros/ros-abc/validate", http::Dispatch::blocking},
      {"POST", "/api/v1/ros/ros-abc/export", http::Dispatch::blocking},
      {"GET", "/health", http::Dispatch::inlined},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup(c.method, c.path).dispatch, c.dispatch) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace ostrel::app
