/*
 * Assembles the server's process-wide App. buildApp reads each settings record from one source and
 * builds the long-lived components in a fixed order; later ones are built from earlier ones, such
 * as handlers from their stores and managers. The other functions run later, and each fills one
 * optional slot: secret provider, metrics store, node agent or MCP server. Three of them log and
 * leave the slot empty on failure, while buildMCPServer returns the error. buildApp itself fails
 * only when the AI-compliance emitter or the metrics collector cannot be built.
 */
#include "cmd/ostrel-api/app.hpp"

#include "cmd/ostrel-api/agents/vibe_executor.hpp"
#include "pkg/ros/demo.hpp"
#include "pkg/vibe/rule_planner.hpp"
#include "pkg/vibe/tl_emitter.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app {

platform::Result<std::unique_ptr<App>> buildApp(std::shared_ptr<const platform::settings::Source> settings) {
  auto app = std::make_unique<App>();
  // The reference is taken before settings is moved into the App; it stays usable because the
  // App's shared pointer keeps the same source alive.
  const platform::settings::Source& source = *settings;
  app->settings = std::move(settings);
  app->chainSettings = ChainSettings::read(source);
  app->serverSettings = ServerSettings::read(source);
  app->gateSettings = ostrel::compliance::GateSettings::read(source);
  app->expressHosting = ostrel::express::Hosting::read(source);
  app->hostSettings = devices::HostSettings::read(source);
  app->workloadRegistry = std::make_unique<workloads::Registry>();
  // These components receive the App's shared settings pointer rather than a settings record, so
  // they can read values at each use.
  app->controller = std::make_unique<workloads::ControllerClient>(app->settings);
  app->corvel = std::make_unique<workloads::Corvel>(app->settings);
  app->corvelActions = std::make_unique<workloads::CorvelActions>(app->settings);
  // emulatedWorkDir and cliRunner are App members, so here they still hold the defaults from the
  // App declaration.
  app->emulatedDeployer = std::make_unique<workloads::EmulatedDeployer>(app->emulatedWorkDir, app->cliRunner, app->settings);
  auto emitter = aicompliance::Emitter::New(platform::log::Logger("[ai-compliance] "),
                                            aicompliance::EmitterSettings::read(source));
  // An emitter that cannot start aborts the whole build, and its error becomes the returned
  // Result.
  if (!emitter) return emitter.error();
  app->aiComplianceEmitter = std::move(*emitter);
  app->advisorModelCardRef = source.trimmed("JORV_ADVISOR_MODEL_CARD_REF");
  app->displayMgr = std::make_unique<display::Manager>(display::ManagerOptions{.frontendURL = app->chainSettings.frontendURL});
  // Each of these two services gets its own ledger client built from the same source, rather than
  // sharing one client object.
  app->complianceSvc = std::make_unique<ostrel::compliance::Service>(ostrel::compliance::NewLedgerClient(source));
  app->provenanceSvc = std::make_unique<provenance::Service>(ostrel::compliance::NewLedgerClient(source));
  app->exportControlSvc = exportcontrol::NewService(app->settings);
  app->desktopStore = std::make_unique<desktop::Store>(
      desktop::StoreOptions{.supabaseURL = source.text("JORV_SUPABASE_URL"),
                            .anonKey = source.text("JORV_SUPABASE_ANON_KEY"),
                            .serviceKey = source.text("JORV_SUPABASE_SERVICE_KEY"),
                            .display = {.frontendURL = app->chainSettings.frontendURL}});
  app->desktopHandler = std::make_unique<desktop::Handler>(*app->desktopStore);
  app->usageMeter = metering::New();
  app->workspaceStore = workspace::NewStore(source.text("JORV_WORKSPACE_DIR"));
  app->rosStore = ros::NewStore(source.text("JORV_ROS_DIR"));
  app->rosHandler = std::make_unique<ros::Handler>(*app->rosStore, platform::systemClock());
  try {
    // The collector reports failure by exception; it is logged as fatal and turned into an error
    // Result so buildApp stays exception-free for callers.
    app->metricsCollector = metrics::NewCollector();
  } catch (const std::exception& e) {
    platform::log::printf("FATAL: metrics registry: {}", e.what());
    return platform::Error(std::string("metrics registry: ") + e.what());
  }
  app->metricsHandler = std::make_unique<metrics::Handler>(app->metricsCollector);
  app->tsdbConfig = {.DBPath = source.text("JORV_METRICS_DB"), .RetentionDays = 30, .CollectInterval = std::chrono::seconds(30)};
  // Starts with no store; openMetricsStore hands one in later through setStore.
  app->tsdbHandler = std::make_unique<tsdb::Handler>(nullptr);
  app->alertEngine = alerting::NewEngine(alerting::EngineSettings::read(source));
  app->alertHandler = std::make_unique<alerting::Handler>(*app->alertEngine);
  app->auditLogger = audit::New(audit::DefaultCapacity, true);
  app->auditHandler = std::make_unique<audit::Handler>(app->auditLogger);
  app->secretStore = secrets::NewSecretStore(source);
  // The scale-to-zero platform is detected once and used for both the default configuration and
  // the manager.
  const std::string s2zPlatform = s2z::DetectPlatform(app->hostRoot, app->hostSettings.limaInstance);
  app->s2zManager = std::make_unique<s2z::Manager>(s2z::DefaultConfig(s2zPlatform), s2zPlatform, app->cgroupBase);
  app->s2zHandler = std::make_unique<s2z::Handler>(*app->s2zManager);
  const std::string basesSource = source.trimmed("JORV_BASES_SOURCE_URL");
  // A blank or whitespace-only base-source setting falls back to the built-in default source.
  app->runtimeBaseCatalog =
      express::NewRuntimeBaseCatalog(basesSource.empty() ? std::string(express::kDefaultBasesSource) : basesSource);
  app->catalogCache = std::make_unique<express::CatalogCache>(source.trimmed("JORV_CATALOG_URL"), platform::systemClock());
  // The executor is built from the CLI runner, the export-control service and the hosting record,
  // so those members must already be set at this point.
  app->vibeOrchestrator = vibe::New(
      std::make_shared<vibe::RulePlanner>(app->expressHosting),
      std::make_shared<agents::ostrelVibeExecutor>(app->cliRunner, *app->exportControlSvc, app->expressHosting, randomID),
      vibe::NewTLEmitter(vibe::TLSettings::read(source)));
  app->vmLedger = vm::newVMTLEmitter(source);

  // Once every object exists: an empty ROS store gets the demonstration
  // document. A directory that cannot take it leaves the store empty.
  if (app->rosStore->List().empty()) {
    // Seeding runs after every component exists, and a failure only logs. The document is stamped
    // with the current wall-clock time.
    auto demo = app->rosStore->Create(ros::DemoDocument(std::chrono::system_clock::now()));
    if (!demo) platform::log::printf("WARN: ROS: demonstration document not seeded: {}", demo.error());
  }
  return app;
}

void chooseSecretProvider(App& app) {
  auto provider = sdk::encryption::NewSecretProviderFromEnv(sdk::encryption::ProviderSettings::read(*app.settings));
  // On failure secretProvider is left untouched, which after buildApp means empty.
  if (!provider) {
    platform::log::printf("WARN: secret provider init failed: {} (falling back to direct AGE)", provider.error());
    return;
  }
  app.secretProvider = std::move(*provider);
  platform::log::printf("Secret provider: {}", app.secretProvider->Name());
}

void openMetricsStore(App& app) {
  auto store = tsdb::Store::New(app.tsdbConfig);
  if (!store) {
    platform::log::printf("WARN: metrics TSDB init failed (demo mode): {}", store.error());
    return;
  }
  app.tsdbStore = std::move(*store);
  // The handler gets a raw pointer while tsdbStore keeps ownership, so the store must stay in the
  // App for as long as the handler serves.
  app.tsdbHandler->setStore(app.tsdbStore.get());
  platform::log::printf("Metrics TSDB: {} (retention {}d)", app.tsdbStore->path(), app.tsdbStore->retentionDays());
}

void connectNodeAgent(App& app) {
  auto config = jorvhopagent::ConfigFromEnv(*app.settings);
  // Without an agent configuration the function returns silently and nodeAgent stays empty.
  if (!config) return;
  auto client = jorvhopagent::NewClient(*config);
  if (!client) {
    platform::log::printf("jorvhop: node agent configured ({}) but dial failed, toggle stays control-plane-only: {}",
                          config->Address, client.error().message());
    return;
  }
  app.nodeAgent = std::move(*client);
  // The desktop store is handed the agent only after nodeAgent owns it.
  app.desktopStore->SetAgent(*app.nodeAgent);
  platform::log::printf("jorvhop: real container<->VM migration enabled via node agent {}", config->Address);
}

platform::Error buildMCPServer(App& app) {
  // The MCP server reads its emitter settings once here and also keeps the shared settings for
  // later reads.
  auto server = mcpserver::Server::New({.Version = app.version, .Verbose = app.verbose},
                                       mcpserver::EmitterSettings::read(*app.settings), app.settings);
  if (!server) return server.error();
  app.mcpServer = std::move(*server);
  // A default-constructed Error signals success.
  return {};
}

}  // namespace ostrel::app
