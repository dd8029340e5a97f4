// The process-wide objects of the server, built once in main in start-up order
// and only read after the server starts accepting requests. Handlers reach
// them through the App they were registered with.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "cmd/ostrel-api/secrets/store.hpp"
#include "cmd/ostrel-api/express/bases.hpp"
#include "cmd/ostrel-api/express/catalog.hpp"
#include "cmd/ostrel-api/settings.hpp"
#include "cmd/ostrel-api/vm/ledger_records.hpp"
#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "cmd/ostrel-api/workloads/corvel_actions.hpp"
#include "cmd/ostrel-api/workloads/corvel_deploy.hpp"
#include "cmd/ostrel-api/workloads/emulated.hpp"
#include "cmd/ostrel-api/workloads/registry.hpp"
#include "common/compliance/gate.hpp"
#include "internal/audit/audit.hpp"
#include "internal/audit/handler.hpp"
#include "internal/metering/metering.hpp"
#include "internal/tsdb/handler.hpp"
#include "internal/tsdb/store.hpp"
#include "internal/workspace/workspace.hpp"
#include "pkg/aicompliance/emitter.hpp"
#include "pkg/alerting/engine.hpp"
#include "pkg/alerting/handler.hpp"
#include "pkg/compliance/service.hpp"
#include "pkg/desktop/handler.hpp"
#include "pkg/desktop/store.hpp"
#include "pkg/devices/detect.hpp"
#include "pkg/display/display.hpp"
#include "pkg/exportcontrol/service.hpp"
#include "pkg/express/express.hpp"
#include "pkg/jorvhopagent/jorvhopagent.hpp"
#include "pkg/mcpserver/server.hpp"
#include "pkg/metrics/collector.hpp"
#include "pkg/metrics/handler.hpp"
#include "pkg/provenance/service.hpp"
#include "pkg/ros/handler.hpp"
#include "pkg/ros/store.hpp"
#include "pkg/s2z/handler.hpp"
#include "pkg/s2z/manager.hpp"
#include "pkg/vibe/orchestrator.hpp"
#include "platform/errors/result.hpp"
#include "platform/http/router.hpp"
#include "platform/settings/settings.hpp"
#include "sdk/encryption/provider.hpp"

namespace ostrel::app {

struct App {
  // Version text reported by the service documents; a build may stamp another.
  std::string version = "dev";

  // Flags.
  std::string addr = ":8090";
  bool verbose = false;

  // Where settings come from (the environment in production). Most are read
  // once, into the records below and the components; the source itself
  // serves those read at each use (JORV_DEMO_SIGNING_KEY, JORV_EXPORT_CONTROL_*,
  // the workload backend and controller settings, JORV_CLI, OSTREL_DEMO_DATA,
  // the VM engine settings, the secret keys JORV_AGE_* and JORV_NACL_*, the
  // Corvel settings, JORV_PUBLIC_HOST, JORV_EMULATED_BASE and JORV_EMULATED_SCRIPT).
  std::shared_ptr<const platform::settings::Source> settings;
  ChainSettings chainSettings;
  ServerSettings serverSettings;
  ostrel::compliance::GateSettings gateSettings;
  ostrel::express::Hosting expressHosting;
  devices::HostSettings hostSettings;  // DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR, PULSE_SERVER, LIMA_*

  // Where the host probes read /dev, /sys and /proc.
  std::filesystem::path hostRoot = "/";
  // Where scale-to-zero finds the containers' cgroups.
  std::filesystem::path cgroupBase = "/sys/fs/cgroup/machine.slice";
  // Runs jorv, jorvainer, systemctl, cp and the emulation script, 30 seconds each.
  workloads::CliRunner cliRunner;
  // Where emulated workloads get their root file systems.
  std::filesystem::path emulatedWorkDir = "/var/lib/jorv/emulated";

  // Long-lived components, in the order they are built (buildApp).
  std::unique_ptr<workloads::Registry> workloadRegistry;  // the workloads this process deployed
  std::unique_ptr<workloads::ControllerClient> controller;  // JORV_CONTROLLER_*, read at each call
  std::unique_ptr<workloads::Corvel> corvel;                // CORVEL_*, JORVOSTREL_*, read at each deploy
  std::unique_ptr<workloads::CorvelActions> corvelActions;  // CORVEL_ENDPOINT, CORVEL_API_TOKEN, read at each request
  std::unique_ptr<workloads::EmulatedDeployer> emulatedDeployer;  // roots under emulatedWorkDir
  std::shared_ptr<const aicompliance::Emitter> aiComplianceEmitter;  // JORV_OSTREL_TL_*, JORV_AI_COMPLIANCE_DISABLE
  std::string advisorModelCardRef;                                    // JORV_ADVISOR_MODEL_CARD_REF, trimmed
  std::unique_ptr<ostrel::compliance::Service> complianceSvc;  // its own ledger reader: LEDGER_URL, LEDGER_API_KEY
  std::unique_ptr<provenance::Service> provenanceSvc;          // another reader of its own, the same settings
  std::unique_ptr<display::Manager> displayMgr;  // the workload display routes' probe and shares
  std::unique_ptr<exportcontrol::Service> exportControlSvc;  // JORV_EXPORT_CONTROL_*, LEDGER_URL, LEDGER_API_KEY
  // JORV_SUPABASE_URL, JORV_SUPABASE_ANON_KEY, JORV_SUPABASE_SERVICE_KEY as they
  // stand; a display manager of its own. Served by desktopHandler.
  std::unique_ptr<desktop::Store> desktopStore;
  std::unique_ptr<desktop::Handler> desktopHandler;
  std::unique_ptr<metering::Meter> usageMeter;
  std::unique_ptr<workspace::Store> workspaceStore;  // JORV_WORKSPACE_DIR
  std::unique_ptr<ros::Store> rosStore;              // JORV_ROS_DIR, untrimmed
  std::unique_ptr<ros::Handler> rosHandler;          // serves rosStore
  std::shared_ptr<metrics::Collector> metricsCollector;
  std::unique_ptr<metrics::Handler> metricsHandler;  // serves metricsCollector
  // The metrics history: JORV_METRICS_DB (untrimmed; empty: the store's
  // default path), 30 days, a 30-second poller. The store is opened on the
  // HTTP road (openMetricsStore); until then, and when that fails, the
  // history routes of tsdbHandler serve demonstration series.
  tsdb::Config tsdbConfig;
  std::unique_ptr<tsdb::Store> tsdbStore;
  std::unique_ptr<tsdb::Handler> tsdbHandler;
  std::unique_ptr<alerting::Engine> alertEngine;    // JORV_ALERTS_CONFIG, else XDG_STATE_HOME, HOME, XDG_CONFIG_HOME, TMPDIR; untrimmed
  std::unique_ptr<alerting::Handler> alertHandler;  // serves alertEngine
  std::shared_ptr<audit::Logger> auditLogger;
  std::unique_ptr<audit::Handler> auditHandler;  // serves auditLogger
  std::unique_ptr<secrets::SecretStore> secretStore;  // JORV_SECRETS_FILE, taken as given
  // Chat-deploy sessions: the rule planner, the jorvainer executor and the
  // step emitter (LEDGER_URL or TESSARYLEDGER_URL, LEDGER_API_KEY or
  // TESSARYLEDGER_API_KEY, read once; none without both).
  std::unique_ptr<vibe::Orchestrator> vibeOrchestrator;
  // The VM changes' ledger records; empty (nothing sent) without LEDGER_URL
  // and LEDGER_API_KEY (or their TESSARYLEDGER_ fallbacks) at start-up.
  std::unique_ptr<const vm::VMLedger> vmLedger;

  // The secret provider chosen on the HTTP road (chooseSecretProvider), from
  // JORV_SECRET_PROVIDER; empty when that choice failed or before it, and then
  // deploys open secrets with the direct age decryption (secrets::Decrypt).
  std::unique_ptr<const sdk::encryption::SecretProvider> secretProvider;
  std::unique_ptr<s2z::Manager> s2zManager;      // platform detected below hostRoot; LIMA_INSTANCE
  std::unique_ptr<s2z::Handler> s2zHandler;      // serves s2zManager
  express::RuntimeBaseCatalog runtimeBaseCatalog;       // JORV_BASES_SOURCE_URL, trimmed
  std::unique_ptr<express::CatalogCache> catalogCache;  // JORV_CATALOG_URL, trimmed

  // The node agent client (connectNodeAgent); empty without JORVHOP_AGENT_ADDR
  // or when it could not be built. Desktop toggles without it change the
  // recorded mode only.
  std::unique_ptr<jorvhopagent::JorvHopAgent> nodeAgent;

  // The MCP server (buildMCPServer, after the flags): JORV_OSTREL_TL_* read
  // once; the tools read their settings from `settings` at each call.
  std::unique_ptr<mcpserver::Server> mcpServer;

  // The root router with the global chain and every route (buildRouter).
  std::unique_ptr<platform::http::Router> router;
};

// Reads the settings and builds the long-lived components, in start-up
// order, before flags are read. Fails when a component cannot start.
platform::Result<std::unique_ptr<App>> buildApp(std::shared_ptr<const platform::settings::Source> settings);

// After the flags: builds the node agent client when JORVHOP_AGENT_ADDR is
// set, hands it to the desktop store and logs whether toggles reach the
// node. A failure only logs.
void connectNodeAgent(App& app);

// The HTTP road's choice of the secret provider (after the compliance gate,
// before the router): logs "Secret provider: <name>", or "WARN: secret
// provider init failed: <error> (falling back to direct AGE)" and leaves
// secretProvider empty.
void chooseSecretProvider(App& app);

// After the flags: builds the MCP server with the version and the verbose
// flag. Fails only when the audit emitter cannot make a key.
platform::Error buildMCPServer(App& app);

// The HTTP road, after the router: opens the metrics store and hands it to
// tsdbHandler, logging "Metrics TSDB: <path> (retention 30d)", or "WARN:
// metrics TSDB init failed (demo mode): <error>" and leaving no store.
void openMetricsStore(App& app);

// Builds the root router: the global middleware chain, then every route.
void buildRouter(App& app);

}  // namespace ostrel::app
