// The route table. Rows are registered in the table's order: the root
// routes, then the groups under /api/v1 with their rate tiers, then the
// routes without a tier. Each row says where its handler runs: inline (short
// work in memory, on the I/O thread) or blocking with the most body bytes the
// server reads for it (outbound calls, child processes, file I/O, large
// bodies). Rows marked "public" answer without an API key; that rule is
// written beside this table, in public_paths.hpp, and decides alone.
#include "cmd/ostrel-api/ai/ai_handlers.hpp"
#include "cmd/ostrel-api/app.hpp"
#include "cmd/ostrel-api/chain.hpp"
#include "cmd/ostrel-api/compliance/envelope.hpp"
#include "cmd/ostrel-api/compliance/export_control.hpp"
#include "cmd/ostrel-api/compliance/report.hpp"
#include "cmd/ostrel-api/compliance/views.hpp"
#include "cmd/ostrel-api/convert/analyze_handler.hpp"
#include "cmd/ostrel-api/convert/convert_handlers.hpp"
#include "cmd/ostrel-api/frame/service_docs.hpp"
#include "cmd/ostrel-api/frame/workspace_routes.hpp"
#include "cmd/ostrel-api/host/capabilities.hpp"
#include "cmd/ostrel-api/workloads/list.hpp"
#include "internal/ratelimit/ratelimit.hpp"
#include "pkg/analyzer/upload.hpp"
#include "pkg/converter/validate.hpp"
#include "pkg/ros/handler.hpp"

namespace ostrel::app {

using platform::http::blockingRoute;
using platform::http::inlineRoute;

namespace {

// The route handler that calls `method` of `handler`, an App member that
// outlives the router.
template <class H>
platform::http::Handler bound(const H& handler,
                              void (H::*method)(platform::http::ResponseWriter&, platform::http::Request&) const) {
  return [&handler, method](platform::http::ResponseWriter& w, platform::http::Request& r) { (handler.*method)(w, r); };
}

}  // namespace

void buildRouter(App& a) {
  a.router = std::make_unique<platform::http::Router>();
  auto& root = *a.router;
  for (auto& m : globalChain(a.chainSettings, *a.metricsCollector)) root.use(std::move(m));

  const frame::ServiceDocs docs = frame::loadServiceDocs(*a.settings, a.version);
  root.get("/", frame::handleRoot(docs), inlineRoute);                                                      // public
  root.get("/health", frame::handleHealth(docs, [] { return std::chrono::system_clock::now(); }), inlineRoute);  // public
  root.get("/version", frame::handleVersion(docs), inlineRoute);                                            // public

  auto& api = root.mount("/api/v1");

  // Group 1, tier convert.
  auto& convert = api.group({ratelimit::Middleware(ratelimit::TierConvert)});
  convert.post("/convert/dockerfile",
               convert::handleConvertDockerfile(a.settings, *a.usageMeter, *a.workspaceStore, *a.auditLogger),
               blockingRoute(convert::MaxConvertBody));
  convert.post("/validate/manifest", convert::handleValidateManifest(), blockingRoute(converter::MaxValidateBody));
  convert.get("/ai/model-card", ai::handleAIModelCard(a.version), inlineRoute);
  convert.get("/ai/compliance-status", ai::handleAIComplianceStatus(a.aiComplianceEmitter), inlineRoute);
  convert.post("/workload/analyze", convert::handleAnalyzeWorkload(), blockingRoute(analyzer::MaxUploadBody));

  // Group 2, tier compliance: compliance views.
  auto& views = api.group({ratelimit::Middleware(ratelimit::TierCompliance)});
  const auto& complianceSvc = *a.complianceSvc;
  const auto& provenanceSvc = *a.provenanceSvc;
  auto& exportControl = *a.exportControlSvc;
  views.get("/compliance/dashboard", compliance::handleComplianceDashboard(complianceSvc), blockingRoute(0));  // public
  views.get("/compliance/images", compliance::handleComplianceImages(complianceSvc), blockingRoute(0));        // public
  views.get("/attestations/{digest}", compliance::handleGetAttestation(complianceSvc), blockingRoute(0));     // public
  views.post("/compliance/report", compliance::handleComplianceReport(a.settings), blockingRoute(compliance::MaxBody));
  views.get("/provenance/{digest}", compliance::handleGetProvenance(complianceSvc), blockingRoute(0));              // public
  views.get("/provenance/graph/{digest}", compliance::handleProvenanceGraph(provenanceSvc), blockingRoute(0));      // public
  views.get("/provenance/workload/{id}", compliance::handleProvenanceWorkload(provenanceSvc), blockingRoute(0));    // public
  views.get("/export-control/levels", compliance::handleExportControlLevels(exportControl), inlineRoute);          // public
  views.get("/export-control/images", compliance::handleExportControlImages(exportControl), blockingRoute(0));     // public
  views.get("/export-control/{digest}", compliance::handleGetExportClassification(exportControl), blockingRoute(0));
  views.put("/export-control/{digest}", compliance::handleSetExportClassification(exportControl),
            blockingRoute(compliance::MaxBody));
  views.get("/export-control/{digest}/federation", compliance::handleExportFederation(exportControl), blockingRoute(0));
  views.get("/export-control/{digest}/audit", compliance::handleExportAudit(exportControl), blockingRoute(0));
  // Group 3, tier compliance: workload operations (its own counters).
  // Group 4, tier secrets.
  // Group 5, tier workspace.
  auto& workspace = api.group({ratelimit::Middleware(ratelimit::TierWorkspace)});
  workspace.get("/workloads",
                workloads::handleListWorkloads({*a.controller, *a.workloadRegistry, a.cliRunner, a.settings, a.hostRoot}),
                blockingRoute(0));  // public
  workspace.get("/system/capabilities", host::handleSystemCapabilities([&a] {
                  return workloads::hostCapabilities(*a.controller, *a.settings, a.hostRoot);
                }),
                blockingRoute(0));
  workspace.get("/workspace", frame::handleGetWorkspace(*a.workspaceStore, *a.usageMeter), inlineRoute);
  workspace.get("/workspace/manifests", frame::handleListWorkspaceManifests(*a.workspaceStore), inlineRoute);
  workspace.put("/workspace/settings", frame::handleUpdateWorkspaceSettings(*a.workspaceStore, *a.auditLogger),
                blockingRoute(frame::MaxSettingsBody));

  // Routes without a tier.
  api.get("/metering/stats", frame::handleUsageStats(*a.usageMeter), inlineRoute);
  const ros::Handler& rosHandler = *a.rosHandler;
  api.get("/ros", bound(rosHandler, &ros::Handler::handleList), blockingRoute(0));  // the reply grows with the store
  api.get("/ros/{id}", bound(rosHandler, &ros::Handler::handleGet), inlineRoute);
  api.post("/ros", bound(rosHandler, &ros::Handler::handleCreate), blockingRoute(ros::MaxDocumentBytes));
  api.put("/ros/{id}", bound(rosHandler, &ros::Handler::handleUpdate), blockingRoute(ros::MaxDocumentBytes));
  api.del("/ros/{id}", bound(rosHandler, &ros::Handler::handleDelete), blockingRoute(0));
  api.post("/ros/{id}/validate", bound(rosHandler, &ros::Handler::handleValidate), inlineRoute);
  api.post("/ros/{id}/export", bound(rosHandler, &ros::Handler::handleExport), inlineRoute);
  a.auditHandler->RegisterRoutes(api);  // GET /audit/events, /audit/stats: inline
  api.get("/info", frame::handleInfo(docs), inlineRoute);  // public
  api.get("/ai-integration", frame::handleAIIntegration(), inlineRoute);
}

}  // namespace ostrel::app
