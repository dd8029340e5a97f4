#include "cmd/ostrel-api/app.hpp"

#include "pkg/ros/demo.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app {

platform::Result<std::unique_ptr<App>> buildApp(std::shared_ptr<const platform::settings::Source> settings) {
  auto app = std::make_unique<App>();
  const platform::settings::Source& source = *settings;
  app->settings = std::move(settings);
  app->chainSettings = ChainSettings::read(source);
  app->gateSettings = compliance::GateSettings::read(source);
  app->expressHosting = express::Hosting::read(source);
  app->workloadRegistry = std::make_unique<workloads::Registry>();
  app->controller = std::make_unique<workloads::ControllerClient>(app->settings);
  app->corvel = std::make_unique<workloads::Corvel>(app->settings);
  app->corvelActions = std::make_unique<workloads::CorvelActions>(app->settings);
  app->emulatedDeployer = std::make_unique<workloads::EmulatedDeployer>(app->emulatedWorkDir, app->cliRunner, app->settings);
  auto emitter = aicompliance::Emitter::New(platform::log::Logger("[ai-compliance] "),
                                            aicompliance::EmitterSettings::read(source));
  if (!emitter) return emitter.error();
  app->aiComplianceEmitter = std::move(*emitter);
  app->advisorModelCardRef = source.trimmed("JORV_ADVISOR_MODEL_CARD_REF");
  app->exportControlSvc = exportcontrol::NewService(app->settings);
  app->usageMeter = metering::New();
  app->workspaceStore = workspace::NewStore(source.text("JORV_WORKSPACE_DIR"));
  app->rosStore = ros::NewStore(source.text("JORV_ROS_DIR"));
  app->rosHandler = std::make_unique<ros::Handler>(*app->rosStore, platform::systemClock());
  app->metricsCollector = metrics::NewCollector();
  app->auditLogger = audit::New(audit::DefaultCapacity, true);
  app->auditHandler = std::make_unique<audit::Handler>(app->auditLogger);
  app->secretStore = secrets::NewSecretStore(source);
  app->vmLedger = vm::newVMTLEmitter(source);

  // Once every object exists: an empty ROS store gets the demonstration
  // document. A directory that cannot take it leaves the store empty.
  if (app->rosStore->List().empty()) {
    auto demo = app->rosStore->Create(ros::DemoDocument(std::chrono::system_clock::now()));
    if (!demo) platform::log::printf("WARN: ROS: demonstration document not seeded: {}", demo.error());
  }
  return app;
}

void chooseSecretProvider(App& app) {
  auto provider = sdk::encryption::NewSecretProviderFromEnv(sdk::encryption::ProviderSettings::read(*app.settings));
  if (!provider) {
    platform::log::printf("WARN: secret provider init failed: {} (falling back to direct AGE)", provider.error());
    return;
  }
  app.secretProvider = std::move(*provider);
  platform::log::printf("Secret provider: {}", app.secretProvider->Name());
}

void connectNodeAgent(App& app) {
  auto config = jorvhopagent::ConfigFromEnv(*app.settings);
  if (!config) return;
  auto client = jorvhopagent::NewClient(*config);
  if (!client) {
    platform::log::printf("jorvhop: node agent configured ({}) but dial failed, toggle stays control-plane-only: {}",
                          config->Address, client.error().message());
    return;
  }
  app.nodeAgent = std::move(*client);
  platform::log::printf("jorvhop: real container<->VM migration enabled via node agent {}", config->Address);
}

}  // namespace ostrel::app
