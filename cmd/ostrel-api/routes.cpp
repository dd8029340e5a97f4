// The route table. Rows are registered in the table's order: the root
// routes, then the groups under /api/v1 with their rate tiers, then the
// routes without a tier. Each row says where its handler runs: inline (short
// work in memory, on the I/O thread) or blocking with the most body bytes the
// server reads for it (child processes, file I/O, large bodies).
#include "cmd/ostrel-api/ai_handlers.hpp"
#include "cmd/ostrel-api/analyze_handler.hpp"
#include "cmd/ostrel-api/app.hpp"
#include "cmd/ostrel-api/convert_handlers.hpp"
#include "cmd/ostrel-api/middleware.hpp"
#include "cmd/ostrel-api/service_docs.hpp"
#include "cmd/ostrel-api/workspace_routes.hpp"
#include "internal/ratelimit/ratelimit.hpp"

namespace ostrel::app {

void buildRouter(App& a) {
  a.router = std::make_unique<platform::http::Router>();
  auto& root = *a.router;
  for (auto& m : globalChain(a.chainSettings, *a.metricsCollector)) root.use(std::move(m));

  const ServiceDocs docs = loadServiceDocs(*a.settings, a.version);
  root.get("/", handleRoot(docs), platform::http::inlineRoute);
  root.get("/health", handleHealth(docs, [] { return std::chrono::system_clock::now(); }), platform::http::inlineRoute);
  root.get("/version", handleVersion(docs), platform::http::inlineRoute);

  auto& api = root.mount("/api/v1");

  // Group 1, tier convert.
  auto& convert = api.group({ratelimit::Middleware(ratelimit::TierConvert)});
  convert.post("/convert/dockerfile", handleConvertDockerfile(a.settings, *a.usageMeter, *a.workspaceStore, *a.auditLogger),
               platform::http::blockingRoute(MaxConvertBody));
  convert.post("/validate/manifest", handleValidateManifest(), platform::http::blockingRoute(MaxValidateBody));
  convert.get("/ai/model-card", handleAIModelCard(a.version), platform::http::inlineRoute);
  convert.get("/ai/compliance-status", handleAIComplianceStatus(a.aiComplianceEmitter), platform::http::inlineRoute);
  convert.post("/workload/analyze", handleAnalyzeWorkload(), platform::http::blockingRoute(MaxUploadBody));

  // Group 2, tier compliance: compliance views.
  // Group 3, tier compliance: workload operations (its own counters).
  // Group 4, tier secrets.
  // Group 5, tier workspace.
  auto& workspace = api.group({ratelimit::Middleware(ratelimit::TierWorkspace)});
  workspace.get("/workspace", handleGetWorkspace(*a.workspaceStore, *a.usageMeter), platform::http::inlineRoute);
  workspace.get("/workspace/manifests", handleListWorkspaceManifests(*a.workspaceStore), platform::http::inlineRoute);
  workspace.put("/workspace/settings", handleUpdateWorkspaceSettings(*a.workspaceStore, *a.auditLogger),
                platform::http::blockingRoute(MaxSettingsBody));

  // Routes without a tier.
  api.get("/metering/stats", handleUsageStats(*a.usageMeter), platform::http::inlineRoute);
  a.auditHandler->RegisterRoutes(api);  // inline
  api.get("/info", handleInfo(docs), platform::http::inlineRoute);
  api.get("/ai-integration", handleAIIntegration(), platform::http::inlineRoute);
}

}  // namespace ostrel::app
