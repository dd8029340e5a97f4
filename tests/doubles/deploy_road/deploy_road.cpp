/*
 * Prepares the outside world for deploy-handler tests. controllerMode and gateOn put the doubles'
 * URLs and tokens into values. cliMode puts the script doubles first on PATH and points their log,
 * copies and TMPDIR into dir, through environment settings held in env_.
 */
#include "tests/doubles/deploy_road/deploy_road.hpp"

#include <cstdlib>
#include <filesystem>

namespace ostrel::tests::doubles {

namespace fs = std::filesystem;

// "t" matches the token that controllerMode puts into the settings.
DeployRoad::DeployRoad() { controller.acceptStaticToken("t"); }

void DeployRoad::controllerMode() {
  values["JORV_CONTROLLER_URL"] = controller.url();
  values["JORV_CONTROLLER_TOKEN"] = "t";
}

void DeployRoad::gateOn() {
  values["JORVOSTREL_CORVEL_DEPLOY"] = "on";
  values["CORVEL_ENDPOINT"] = corvel.url();
  // This is the CorvelDouble constructor's default token, so prepares pass its check.
  values["CORVEL_API_TOKEN"] = "corvel-t";
}

void DeployRoad::cliMode(const std::string& fakeMode) {
  values["JORV_WORKLOAD_BACKEND"] = "cli";
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "copies");
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  const char* path = std::getenv("PATH");
  // Clearing env_ first means a second cliMode call replaces the earlier settings instead of
  // stacking on them.
  env_.clear();
  env_.push_back(std::make_unique<kit::ScopedEnv>(
      "PATH", std::string(source ? source : ".") + "/tests/doubles/bin:" + (path ? path : "/usr/bin:/bin")));
  env_.push_back(std::make_unique<kit::ScopedEnv>("FAKE_LOG", (dir / "fake.log").string()));
  env_.push_back(std::make_unique<kit::ScopedEnv>("FAKE_DIR", (dir / "copies").string()));
  env_.push_back(std::make_unique<kit::ScopedEnv>("FAKE_MODE", fakeMode));
  env_.push_back(std::make_unique<kit::ScopedEnv>("TMPDIR", (dir / "tmp").string()));
}

std::string DeployRoad::toolLog() {
  if (!fs::exists(dir / "fake.log")) return "";
  std::string log = dir.read("fake.log");
  // Removing the log after reading it makes the next call return only calls made since then.
  fs::remove(dir / "fake.log");
  return log;
}

// Returns false when tmp was never created, for example when cliMode was not called.
bool DeployRoad::tempDirsLeft() const { return fs::exists(dir / "tmp") && !fs::is_empty(dir / "tmp"); }

}  // namespace ostrel::tests::doubles
