// The process-wide objects of the server, built once in main in start-up order
// and only read after the server starts accepting requests. Handlers reach
// them through the App they were registered with.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "cmd/ostrel-api/secrets/store.hpp"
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
#include "internal/workspace/workspace.hpp"
#include "pkg/aicompliance/emitter.hpp"
#include "pkg/exportcontrol/service.hpp"
#include "pkg/express/express.hpp"
#include "pkg/jorvhopagent/jorvhopagent.hpp"
#include "pkg/metrics/collector.hpp"
#include "pkg/ros/handler.hpp"
#include "pkg/ros/store.hpp"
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
  compliance::GateSettings gateSettings;
  express::Hosting expressHosting;

  // Where the host probes read /dev, /sys and /proc.
  std::filesystem::path hostRoot = "/";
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
  std::unique_ptr<exportcontrol::Service> exportControlSvc;  // JORV_EXPORT_CONTROL_*, LEDGER_URL, LEDGER_API_KEY
  std::unique_ptr<metering::Meter> usageMeter;
  std::unique_ptr<workspace::Store> workspaceStore;  // JORV_WORKSPACE_DIR
  std::unique_ptr<ros::Store> rosStore;              // JORV_ROS_DIR, untrimmed
  std::unique_ptr<ros::Handler> rosHandler;          // serves rosStore
  std::shared_ptr<metrics::Collector> metricsCollector;
  std::shared_ptr<audit::Logger> auditLogger;
  std::unique_ptr<audit::Handler> auditHandler;  // serves auditLogger
  std::unique_ptr<secrets::SecretStore> secretStore;  // JORV_SECRETS_FILE, taken as given
  // The VM changes' ledger records; empty (nothing sent) without LEDGER_URL
  // and LEDGER_API_KEY (or their TESSARYLEDGER_ fallbacks) at start-up.
  std::unique_ptr<const vm::VMLedger> vmLedger;

  // The secret provider chosen on the HTTP road (chooseSecretProvider), from
  // JORV_SECRET_PROVIDER; empty when that choice failed or before it, and then
  // deploys open secrets with the direct age decryption (secrets::Decrypt).
  std::unique_ptr<const sdk::encryption::SecretProvider> secretProvider;

  // The node agent client (connectNodeAgent); empty without JORVHOP_AGENT_ADDR
  // or when it could not be built. Desktop toggles without it change the
  // recorded mode only.
  std::unique_ptr<jorvhopagent::JorvHopAgent> nodeAgent;

  // The root router with the global chain and every route (buildRouter).
  std::unique_ptr<platform::http::Router> router;
};

// Reads the settings and builds the long-lived components, in start-up
// order, before flags are read. Fails when a component cannot start.
platform::Result<std::unique_ptr<App>> buildApp(std::shared_ptr<const platform::settings::Source> settings);

// After the flags: builds the node agent client when JORVHOP_AGENT_ADDR is
// set, and logs whether toggles reach the node. A failure only logs.
void connectNodeAgent(App& app);

// The HTTP road's choice of the secret provider (after the compliance gate,
// before the router): logs "Secret provider: <name>", or "WARN: secret
// provider init failed: <error> (falling back to direct AGE)" and leaves
// secretProvider empty.
void chooseSecretProvider(App& app);

// Builds the root router: the global middleware chain, then every route.
void buildRouter(App& app);

}  // namespace ostrel::app
