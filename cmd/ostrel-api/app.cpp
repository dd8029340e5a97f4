#include "cmd/ostrel-api/app.hpp"

namespace ostrel::app {

std::unique_ptr<App> buildApp() {
  auto app = std::make_unique<App>();
  app->metricsCollector = metrics::NewCollector();
  return app;
}

}  // namespace ostrel::app
