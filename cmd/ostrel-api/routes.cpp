// The route table. Rows are registered in the table's order: the root
// routes, then the groups under /api/v1 with their rate tiers, then the
// routes without a tier. Which requests pass without an API key is written
// beside this table, in public_paths.hpp.
#include "cmd/ostrel-api/ai/ai_handlers.hpp"
#include "cmd/ostrel-api/app.hpp"
#include "cmd/ostrel-api/chain.hpp"
#include "cmd/ostrel-api/convert/analyze_handler.hpp"
#include "cmd/ostrel-api/convert/convert_handlers.hpp"
#include "cmd/ostrel-api/frame/service_docs.hpp"
#include "cmd/ostrel-api/frame/workspace_routes.hpp"
#include "internal/ratelimit/ratelimit.hpp"

namespace ostrel::app {

void buildRouter(App& a) {
  a.router = std::make_unique<platform::http::Router>();
  auto& root = *a.router;
  for (auto& m : globalChain(a.chainSettings, *a.metricsCollector)) root.use(std::move(m));

  const frame::ServiceDocs docs = frame::loadServiceDocs(*a.settings, a.version);
  root.get("/", frame::handleRoot(docs));
  root.get("/health", frame::handleHealth(docs, [] { return std::chrono::system_clock::now(); }));
  root.get("/version", frame::handleVersion(docs));

  auto& api = root.mount("/api/v1");

  // Group 1, tier convert.
  auto& convert = api.group({ratelimit::Middleware(ratelimit::TierConvert)});
  convert.post("/convert/dockerfile", convert::handleConvertDockerfile(a.settings, *a.usageMeter, *a.workspaceStore, *a.auditLogger));
  convert.post("/validate/manifest", convert::handleValidateManifest());
  convert.get("/ai/model-card", ai::handleAIModelCard(a.version));
  convert.get("/ai/compliance-status", ai::handleAIComplianceStatus(a.aiComplianceEmitter));
  convert.post("/workload/analyze", convert::handleAnalyzeWorkload());

  // Group 2, tier compliance: compliance views.
  // Group 3, tier compliance: workload operations (its own counters).
  // Group 4, tier secrets.
  // Group 5, tier workspace.
  auto& workspace = api.group({ratelimit::Middleware(ratelimit::TierWorkspace)});
  workspace.get("/workspace", frame::handleGetWorkspace(*a.workspaceStore, *a.usageMeter));
  workspace.get("/workspace/manifests", frame::handleListWorkspaceManifests(*a.workspaceStore));
  workspace.put("/workspace/settings", frame::handleUpdateWorkspaceSettings(*a.workspaceStore, *a.auditLogger));

  // Routes without a tier.
  api.get("/metering/stats", frame::handleUsageStats(*a.usageMeter));
  a.auditHandler->RegisterRoutes(api);
  api.get("/info", frame::handleInfo(docs));
  api.get("/ai-integration", frame::handleAIIntegration());
}

}  // namespace ostrel::app
