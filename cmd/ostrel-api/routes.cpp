// The route table. Rows are registered in the table's order: the root
// routes, then the groups under /api/v1 with their rate tiers, then the
// routes without a tier. Each row says where its handler runs: inline (short
// work in memory, on the I/O thread) or blocking with the most body bytes the
// server reads for it (outbound calls, child processes, file I/O, large
// bodies). Rows marked "public" answer without an API key; that rule is
// written beside this table, in public_paths.hpp, and decides alone.
#include "cmd/ostrel-api/agents/vibe_routes.hpp"
#include "cmd/ostrel-api/ai/ai_handlers.hpp"
#include "cmd/ostrel-api/app.hpp"
#include "cmd/ostrel-api/chain.hpp"
#include "cmd/ostrel-api/compliance/envelope.hpp"
#include "cmd/ostrel-api/compliance/export_control.hpp"
#include "cmd/ostrel-api/compliance/report.hpp"
#include "cmd/ostrel-api/compliance/views.hpp"
#include "cmd/ostrel-api/convert/analyze_handler.hpp"
#include "cmd/ostrel-api/convert/convert_handlers.hpp"
#include "cmd/ostrel-api/desktops/display_routes.hpp"
#include "cmd/ostrel-api/express/analyze.hpp"
#include "cmd/ostrel-api/express/deploy.hpp"
#include "cmd/ostrel-api/express/showcase.hpp"
#include "cmd/ostrel-api/frame/service_docs.hpp"
#include "cmd/ostrel-api/frame/workspace_routes.hpp"
#include "cmd/ostrel-api/host/capabilities.hpp"
#include "cmd/ostrel-api/host/system.hpp"
#include "cmd/ostrel-api/secrets/handlers.hpp"
#include "cmd/ostrel-api/vm/handlers.hpp"
#include "cmd/ostrel-api/workloads/deploy.hpp"
#include "cmd/ostrel-api/workloads/inspect.hpp"
#include "cmd/ostrel-api/workloads/list.hpp"
#include "cmd/ostrel-api/workloads/operations.hpp"
#include "cmd/ostrel-api/workloads/store_secrets.hpp"
#include "cmd/ostrel-api/workloads/unified_deploy.hpp"
#include "cmd/ostrel-api/workloads/vm_request.hpp"
#include "internal/ratelimit/ratelimit.hpp"
#include "pkg/analyzer/upload.hpp"
#include "pkg/converter/validate.hpp"
#include "pkg/mcpserver/http_transport.hpp"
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
  // Captures the handler by reference and the member pointer by value, so each request calls the
  // const method on the App's own object and no handler object is copied.
  return [&handler, method](platform::http::ResponseWriter& w, platform::http::Request& r) { (handler.*method)(w, r); };
}

}  // namespace

// Replaces a.router with a fresh router and dereferences App members such as mcpServer, controller
// and the handler objects without checks, so they must already be built; routes_test builds the
// app and the MCP server before calling this.
void buildRouter(App& a) {
  a.router = std::make_unique<platform::http::Router>();
  auto& root = *a.router;
  // The global middleware is attached to the root before any route or mount is added.
  for (auto& m : globalChain(a.chainSettings, *a.metricsCollector)) root.use(std::move(m));

  // Loaded once; the root, health and version handlers and /api/v1/info all read this same docs
  // value.
  const frame::ServiceDocs docs = frame::loadServiceDocs(*a.settings, a.version);
  root.get("/", frame::handleRoot(docs), inlineRoute);                                                      // public
  // The clock is passed as a function, so health reads the current time on each request rather
  // than once here.
  root.get("/health", frame::handleHealth(docs, [] { return std::chrono::system_clock::now(); }), inlineRoute);  // public
  root.get("/version", frame::handleVersion(docs), inlineRoute);                                            // public
  // MCP: every method; child processes and outbound calls.
  const platform::http::Handler mcp = mcpserver::MCPGateMiddleware(a.mcpServer->HTTPHandler());
  // The empty method string stands for any method, and kMaxBody caps the body read for both
  // spellings.
  root.handle("", "/mcp", mcp, blockingRoute(mcpserver::kMaxBody));
  root.handle("", "/mcp/", mcp, blockingRoute(mcpserver::kMaxBody));

  // Routes added through api are relative to /api/v1; each group() below takes its own rate-limit
  // middleware.
  auto& api = root.mount("/api/v1");

  // Group 1, tier convert.
  auto& convert = api.group({ratelimit::Middleware(ratelimit::TierConvert)});
  convert.post("/convert/dockerfile",
               convert::handleConvertDockerfile(a.settings, *a.usageMeter, *a.workspaceStore, *a.auditLogger),
               blockingRoute(convert::MaxConvertBody));
  convert.post("/validate/manifest", convert::handleValidateManifest(), blockingRoute(converter::MaxValidateBody));
  // A reference into the App's CorvelActions that bound keeps, so that object must outlive the
  // router.
  const workloads::CorvelActions& actions = *a.corvelActions;
  convert.post("/actions/validate", bound(actions, &workloads::CorvelActions::handleValidateActions),
               blockingRoute(workloads::MaxActionsValidateBody));
  // blockingRoute(0) puts the handler on the worker pool while the server reads no body for it, as
  // with the other bodiless routes here.
  convert.get("/actions/runs", bound(actions, &workloads::CorvelActions::handleListActionRuns), blockingRoute(0));
  convert.get("/actions/runs/{id}", bound(actions, &workloads::CorvelActions::handleGetActionRun), blockingRoute(0));
  // Built once and shared by the express analyze and deploy routes.
  const ai::Advisor advisor{a.version, a.advisorModelCardRef, a.aiComplianceEmitter};
  convert.post("/express/analyze", express::handleExpressAnalyze(advisor, a.expressHosting),
               blockingRoute(express::kMaxAnalyzeBody));
  convert.post("/express/deploy",
               express::handleExpressDeploy({advisor, a.expressHosting, *a.controller, *a.workloadRegistry, a.cliRunner,
                                             *a.corvel, *a.exportControlSvc, randomID}),
               blockingRoute(express::kMaxDeployBody));
  // Model card and compliance status run inline on the I/O thread.
  convert.get("/ai/model-card", ai::handleAIModelCard(a.version), inlineRoute);
  convert.get("/ai/compliance-status", ai::handleAIComplianceStatus(a.aiComplianceEmitter), inlineRoute);
  convert.post("/workload/analyze", convert::handleAnalyzeWorkload(), blockingRoute(analyzer::MaxUploadBody));
  // One bundle of deploy dependencies serves both /workload/deploy and the container branch of
  // /workload; StoreSecrets is created here over the secret store and its provider.
  const workloads::DeployDeps deploys{*a.controller, *a.workloadRegistry, a.cliRunner, *a.corvel,
                                      *a.exportControlSvc, *a.emulatedDeployer,
                                      std::make_shared<workloads::StoreSecrets>(
                                          *a.secretStore, a.secretProvider.get(), a.settings),
                                      a.settings,
                                      a.hostRoot};
  convert.post("/workload/deploy", workloads::handleDeployWorkload(deploys), blockingRoute(workloads::MaxDeployBody));
  // The VM dependencies serve /vm, the VM branch of /workload, the VM actions and the VM listing
  // routes.
  const vm::VMDeps vms{*a.controller, *a.workloadRegistry, a.vmLedger.get(), a.settings, a.hostRoot};
  // Registered at /vm further down; the unified route calls vm::deployVM directly instead.
  const platform::http::Handler deployVM = vm::handleVMDeploy(vms);
  // Unified deploy picks between two paths: a container request goes to deployWorkload and a VM
  // request to deployVM, both lambdas capturing their bundles by value; the third function reads
  // the toggleable capabilities from hostCapabilities on each call, through a reference to the
  // App.
  convert.post("/workload",
               workloads::handleUnifiedDeploy(
                   [deploys](platform::http::ResponseWriter& w, platform::http::Request& r,
                             const workloads::DeployRequest& req) { workloads::deployWorkload(deploys, w, r, req); },
                   [vms](platform::http::ResponseWriter& w, platform::http::Request& r,
                         const workloads::VMDeployRequest& req) { vm::deployVM(vms, w, r, req); },
                   [&a] { return workloads::hostCapabilities(*a.controller, *a.settings, a.hostRoot).toggleable; }),
               blockingRoute(workloads::MaxDeployBody));
  // Chat-deploy calls wait on their session's lock, which a turn holds
  // through child processes and the ledger call.
  convert.post("/vibe/session", agents::handleVibeStart(*a.vibeOrchestrator), blockingRoute(agents::MaxVibeBody));
  convert.post("/vibe/session/{id}/turn", agents::handleVibeTurn(*a.vibeOrchestrator), blockingRoute(agents::MaxVibeBody));
  convert.get("/vibe/session/{id}", agents::handleVibeGet(*a.vibeOrchestrator), blockingRoute(0));
  // Plain VM deploy has its own body cap, MaxVMDeployBody, unlike the MaxDeployBody of /workload.
  convert.post("/vm", deployVM, blockingRoute(workloads::MaxVMDeployBody));

  // Group 2, tier compliance: compliance views.
  auto& views = api.group({ratelimit::Middleware(ratelimit::TierCompliance)});
  // References into App services; compliance and provenance are held const, while export control
  // is held non-const.
  const auto& complianceSvc = *a.complianceSvc;
  const auto& provenanceSvc = *a.provenanceSvc;
  auto& exportControl = *a.exportControlSvc;
  views.get("/compliance/dashboard", compliance::handleComplianceDashboard(complianceSvc), blockingRoute(0));  // public
  views.get("/compliance/images", compliance::handleComplianceImages(complianceSvc), blockingRoute(0));        // public
  // Public through the /api/v1/attestations/ prefix, not as an exact path.
  views.get("/attestations/{digest}", compliance::handleGetAttestation(complianceSvc), blockingRoute(0));     // public
  views.post("/compliance/report", compliance::handleComplianceReport(a.settings), blockingRoute(compliance::MaxBody));
  // The three provenance GETs are public through the /api/v1/provenance/ prefix.
  views.get("/provenance/{digest}", compliance::handleGetProvenance(complianceSvc), blockingRoute(0));              // public
  views.get("/provenance/graph/{digest}", compliance::handleProvenanceGraph(provenanceSvc), blockingRoute(0));      // public
  views.get("/provenance/workload/{id}", compliance::handleProvenanceWorkload(provenanceSvc), blockingRoute(0));    // public
  views.get("/export-control/levels", compliance::handleExportControlLevels(exportControl), inlineRoute);          // public
  views.get("/export-control/images", compliance::handleExportControlImages(exportControl), blockingRoute(0));     // public
  // Not public: a single digest under /export-control matches no exact public path or prefix, so
  // it needs a key, as do the federation and audit views below.
  views.get("/export-control/{digest}", compliance::handleGetExportClassification(exportControl), blockingRoute(0));
  views.put("/export-control/{digest}", compliance::handleSetExportClassification(exportControl),
            blockingRoute(compliance::MaxBody));
  views.get("/export-control/{digest}/federation", compliance::handleExportFederation(exportControl), blockingRoute(0));
  views.get("/export-control/{digest}/audit", compliance::handleExportAudit(exportControl), blockingRoute(0));
  // Group 3, tier compliance: workload operations (its own counters).
  auto& operations = api.group({ratelimit::Middleware(ratelimit::TierCompliance)});
  const workloads::OperationDeps ops{*a.controller, *a.workloadRegistry, a.cliRunner, a.settings};
  operations.post("/workload/{id}/start", workloads::handleWorkloadStart(ops), blockingRoute(0));
  operations.post("/workload/{id}/stop", workloads::handleWorkloadStop(ops), blockingRoute(0));
  operations.post("/workload/{id}/restart", workloads::handleWorkloadRestart(ops), blockingRoute(0));
  operations.del("/workload/{id}", workloads::handleWorkloadDelete(ops), blockingRoute(0));
  operations.get("/workload/{id}/logs", workloads::handleWorkloadLogs(ops), blockingRoute(0));
  // Exec is the only workload operation that reads a body, capped at MaxExecBody.
  operations.post("/workload/{id}/exec", workloads::handleWorkloadExec(ops), blockingRoute(workloads::MaxExecBody));
  operations.post("/workload/{id}/freeze", workloads::handleWorkloadFreeze(ops), blockingRoute(0));
  operations.post("/workload/{id}/thaw", workloads::handleWorkloadThaw(ops), blockingRoute(0));
  // Status and console are GETs under /api/v1/workload/ but end in no public suffix, so they need
  // a key.
  operations.get("/workload/{id}/status", workloads::handleWorkloadStatus(ops), blockingRoute(0));
  operations.get("/workload/{id}/console", workloads::handleWorkloadConsole(ops), blockingRoute(0));
  // Registers five routes, one per action; for example "pause" gives POST /vm/{id}/pause, handled
  // by handleVMAction(vms, "pause").
  for (const char* action : {"start", "stop", "pause", "resume", "shutdown"}) {
    operations.post(std::string("/vm/{id}/") + action, vm::handleVMAction(vms, action), blockingRoute(0));
  }
  // Snapshot is the only VM operation that reads a body, up to MaxSnapshotBody.
  operations.post("/vm/{id}/snapshot", vm::handleVMSnapshot(vms), blockingRoute(workloads::MaxSnapshotBody));
  operations.del("/vm/{id}", vm::handleDeleteVM(vms), blockingRoute(0));
  // Group 4, tier secrets. Add and delete write the store's file; list and
  // show wait on its lock while they do.
  auto& secretRoutes = api.group({ratelimit::Middleware(ratelimit::TierSecrets)});
  secretRoutes.post("/workload/{id}/secrets", secrets::handleAddSecret(*a.secretStore),
                    blockingRoute(secrets::MaxAddSecretBody));
  // Listing stays private because /secrets is not among kWorkloadPublicSuffixes.
  secretRoutes.get("/workload/{id}/secrets", secrets::handleListSecrets(*a.secretStore), blockingRoute(0));
  secretRoutes.get("/workload/{id}/secrets/{secretId}", secrets::handleGetSecret(*a.secretStore), blockingRoute(0));
  secretRoutes.del("/workload/{id}/secrets/{secretId}", secrets::handleDeleteSecret(*a.secretStore), blockingRoute(0));
  // Group 5, tier workspace.
  auto& workspace = api.group({ratelimit::Middleware(ratelimit::TierWorkspace)});
  // Public as the exact path /api/v1/workloads, yet still blocking with no body.
  workspace.get("/workloads",
                workloads::handleListWorkloads({*a.controller, *a.workloadRegistry, a.cliRunner, a.settings, a.hostRoot}),
                blockingRoute(0));  // public
  // Capabilities are recomputed on each request through the lambda, which holds the App by
  // reference; this route is not among the public paths.
  workspace.get("/system/capabilities", host::handleSystemCapabilities([&a] {
                  return workloads::hostCapabilities(*a.controller, *a.settings, a.hostRoot);
                }),
                blockingRoute(0));
  // Inspect and manifest are public through their suffixes, whatever the workload id.
  workspace.get("/workload/{id}/inspect", workloads::handleInspectWorkload({*a.controller, a.cliRunner, a.settings}),
                blockingRoute(0));  // public
  workspace.get("/workload/{id}/manifest", workloads::handleWorkloadManifest({*a.controller, a.cliRunner, a.settings}),
                blockingRoute(0));  // public
  // One detector, built from the host root and host settings, serves devices, environment and both
  // preflight routes.
  const devices::Detector detector(a.hostRoot, a.hostSettings);
  workspace.get("/bases", express::handleListBases(a.runtimeBaseCatalog), inlineRoute);         // public
  // Base files are not public: only /bases itself is an exact public path.
  workspace.get("/bases/{id}/files",
                express::handleBaseFiles(a.runtimeBaseCatalog, a.cliRunner, a.settings, a.verbose), blockingRoute(0));
  workspace.get("/workspace", frame::handleGetWorkspace(*a.workspaceStore, *a.usageMeter), blockingRoute(0));
  workspace.get("/workspace/manifests", frame::handleListWorkspaceManifests(*a.workspaceStore), blockingRoute(0));
  // The one workspace write in this group, capped at MaxSettingsBody and given the audit logger.
  workspace.put("/workspace/settings", frame::handleUpdateWorkspaceSettings(*a.workspaceStore, *a.auditLogger),
                blockingRoute(frame::MaxSettingsBody));
  // bound calls CatalogCache::handleCatalog on the App's cache object, on the worker pool.
  workspace.get("/catalog", bound(*a.catalogCache, &express::CatalogCache::handleCatalog), blockingRoute(0));  // public
  workspace.get("/catalog/collections", express::handleCatalogCollections(), inlineRoute);      // public
  // Public through the /api/v1/catalog/collections/ prefix; both collection routes answer inline.
  workspace.get("/catalog/collections/{id}", express::handleCatalogCollection(), inlineRoute);  // public
  workspace.get("/system/devices", host::handleSystemDevices(detector), blockingRoute(0));            // public
  workspace.get("/system/environment", host::handleSystemEnvironment(detector), blockingRoute(0));    // public
  workspace.get("/system/preflight", host::handleSystemPreflight(detector), blockingRoute(0));
  workspace.get("/system/preflight/mac", host::handleSystemPreflightMac(detector), blockingRoute(0));
  // Verify receives the server's own address from a.addr along with the host settings.
  workspace.post("/system/verify", host::handleSystemVerify(a.hostSettings, a.addr), blockingRoute(0));
  workspace.get("/workload/{id}/display", desktops::handleWorkloadDisplay(*a.displayMgr), blockingRoute(0));  // public
  // Sharing is a POST, so it needs a key even though the display GET beside it is public.
  workspace.post("/workload/{id}/display/share", desktops::handleWorkloadDisplayShare(*a.displayMgr),
                 blockingRoute(desktops::MaxShareBody));
  workspace.get("/workload/{id}/display/stats", desktops::handleWorkloadDisplayStats(*a.displayMgr),
                blockingRoute(0));  // public
  // Thumbnail takes no App service and answers inline.
  workspace.get("/workload/{id}/thumbnail", desktops::handleWorkloadThumbnail(), inlineRoute);  // public
  workspace.get("/scenarios", express::handleListScenarios(), inlineRoute);                     // public
  // The VM listing, detail and console need a key, since none of them matches a public path.
  workspace.get("/vms", vm::handleListVMs(vms), blockingRoute(0));
  workspace.get("/vm/{id}", vm::handleGetVM(vms), blockingRoute(0));
  workspace.get("/vm/{id}/console", vm::handleVMConsole(vms), blockingRoute(0));

  // Routes without a tier.
  api.get("/metering/stats", frame::handleUsageStats(*a.usageMeter), inlineRoute);
  // A reference to the App's handler; every /ros route below binds to it.
  const ros::Handler& rosHandler = *a.rosHandler;
  // Replies grow with the store or with a document (up to MaxDocumentBytes).
  api.get("/ros", bound(rosHandler, &ros::Handler::handleList), blockingRoute(0));
  api.get("/ros/{id}", bound(rosHandler, &ros::Handler::handleGet), blockingRoute(0));
  api.post("/ros", bound(rosHandler, &ros::Handler::handleCreate), blockingRoute(ros::MaxDocumentBytes));
  api.put("/ros/{id}", bound(rosHandler, &ros::Handler::handleUpdate), blockingRoute(ros::MaxDocumentBytes));
  api.del("/ros/{id}", bound(rosHandler, &ros::Handler::handleDelete), blockingRoute(0));
  // Validate and export are POSTs that read no body.
  api.post("/ros/{id}/validate", bound(rosHandler, &ros::Handler::handleValidate), blockingRoute(0));
  api.post("/ros/{id}/export", bound(rosHandler, &ros::Handler::handleExport), blockingRoute(0));
  // From here on, the handler objects add their own routes to api, outside any rate-limit group.
  a.s2zHandler->RegisterRoutes(api);  // GET /s2z/status (public): inline; POST freeze, thaw, freeze-all: blocking
  a.metricsHandler->RegisterRoutes(api);  // /metrics every method (GET public): blocking; GET /metrics/json (public): inline
  a.tsdbHandler->RegisterRoutes(api);  // GET /metrics/history/workload/{id}, /metrics/history/system, /metrics/summary (public): blocking
  // GET /alerts/rules, /alerts/active, /alerts/history (public); POST /alerts/rules,
  // PUT and DELETE /alerts/rules/{id}, POST /alerts/test: all blocking, each waits
  // for the engine's lock, which an evaluation holds through its webhook deliveries.
  a.alertHandler->RegisterRoutes(api);
  a.desktopHandler->RegisterRoutes(api);  // the 20 /desktop routes: blocking, GET /desktop/ode-license inline
  a.auditHandler->RegisterRoutes(api);  // GET /audit/events, /audit/stats: inline
  // Uses the same docs as the root routes and is public as the exact path /api/v1/info.
  api.get("/info", frame::handleInfo(docs), inlineRoute);  // public
  // Inline but not public: /api/v1/ai-integration is in none of the public lists, as the public
  // paths test checks.
  api.get("/ai-integration", frame::handleAIIntegration(), inlineRoute);
}

}  // namespace ostrel::app
