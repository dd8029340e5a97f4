// The process-wide objects of the server, built once in main in start-up order
// and only read after the server starts accepting requests. Handlers reach
// them through the App they were registered with.
#pragma once

#include <memory>
#include <string>

#include "cmd/ostrel-api/settings.hpp"
#include "common/compliance/gate.hpp"
#include "internal/audit/audit.hpp"
#include "internal/audit/handler.hpp"
#include "internal/metering/metering.hpp"
#include "internal/workspace/workspace.hpp"
#include "pkg/aicompliance/emitter.hpp"
#include "pkg/express/express.hpp"
#include "pkg/jorvhopagent/jorvhopagent.hpp"
#include "pkg/metrics/collector.hpp"
#include "platform/errors/result.hpp"
#include "platform/http/router.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app {

struct App {
  // Version text reported by the service documents; a build may stamp another.
  std::string version = "dev";

  // Flags.
  std::string addr = ":8090";
  bool verbose = false;

  // Where settings come from (the environment in production). Most are read
  // once, into the records below and the components; the source itself
  // serves those read at each use (JORV_DEMO_SIGNING_KEY).
  std::shared_ptr<const platform::settings::Source> settings;
  ChainSettings chainSettings;
  compliance::GateSettings gateSettings;
  express::Hosting expressHosting;

  // Long-lived components, in the order they are built (buildApp).
  std::shared_ptr<const aicompliance::Emitter> aiComplianceEmitter;  // JORV_OSTREL_TL_*, JORV_AI_COMPLIANCE_DISABLE
  std::string advisorModelCardRef;                                    // JORV_ADVISOR_MODEL_CARD_REF, trimmed
  std::unique_ptr<metering::Meter> usageMeter;
  std::unique_ptr<workspace::Store> workspaceStore;  // JORV_WORKSPACE_DIR
  std::shared_ptr<metrics::Collector> metricsCollector;
  std::shared_ptr<audit::Logger> auditLogger;
  std::unique_ptr<audit::Handler> auditHandler;  // serves auditLogger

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

// Builds the root router: the global middleware chain, then every route.
void buildRouter(App& app);

}  // namespace ostrel::app
