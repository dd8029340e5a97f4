#include "cmd/ostrel-api/app.hpp"
#include "cmd/ostrel-api/settings.hpp"

namespace ostrel::app {

std::unique_ptr<App> buildApp() {
  auto app = std::make_unique<App>();
  app->aiComplianceEmitter = aicompliance::Emitter::New(platform::log::Logger("[ai-compliance] "));
  app->advisorModelCardRef = envTrimmed("JORV_ADVISOR_MODEL_CARD_REF");
  app->usageMeter = metering::New();
  app->workspaceStore = workspace::NewStore(envOrDefault("JORV_WORKSPACE_DIR", ""));
  app->metricsCollector = metrics::NewCollector();
  app->auditLogger = audit::New(audit::DefaultCapacity, true);
  app->auditHandler = std::make_unique<audit::Handler>(app->auditLogger);
  return app;
}

}  // namespace ostrel::app
