// The emulated deploy: a workload for another processor architecture (64-bit
// Arm by default) run on this host under emulation, from a copy of a template
// root file system, through the runtime's emulation script:
//   cp -a <JORV_EMULATED_BASE> <workDir>/emulated-<name>
//   <JORV_EMULATED_SCRIPT> deploy emulated-<name> <root> <arch> --port tcp:<port>:80 -- /bin/sh /serve.sh
// Both settings are read at each deploy, untrimmed; empty counts as unset
// (defaults "/root/arm64-root" and "/opt/jorvainer/lib/emulated.sh").
//
// A root that already exists is never touched: the deploy is refused. Deploys
// of one name in this process are kept apart by a claim on the name, and a
// failure removes only what the failing deploy made. The workload is not
// entered in the registry.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "cmd/ostrel-api/workloads/deploy_request.hpp"
#include "platform/http/handler.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::workloads {

// `arch` when given must match [a-z0-9_]{1,32}: it reaches the script as an argument.
bool isValidArch(std::string_view arch);

class EmulatedDeployer {
 public:
  // `workDir` holds the roots ("/var/lib/jorv/emulated" in production).
  EmulatedDeployer(std::filesystem::path workDir, const CliRunner& runner,
                   std::shared_ptr<const platform::settings::Source> settings);

  // Reads `name`, `port` and `arch` of `req` and writes the whole reply:
  // 200 {arch, id, name, runtime "emulated", status "running", success};
  // 400 INVALID_ARCH before anything runs; 502 EMULATED_DEPLOY_FAILED with
  // "prepare emulated dir: ", "prepare rootfs: " or "emulated deploy: " and the cause.
  void deployEmulatedCLI(platform::http::ResponseWriter& w, const DeployRequest& req) const;

 private:
  // Claims `name` for one deploy; false when another deploy holds it.
  bool claim(const std::string& name) const;
  void release(const std::string& name) const;

  std::filesystem::path workDir_;
  const CliRunner& runner_;
  std::shared_ptr<const platform::settings::Source> settings_;
  mutable std::mutex mu_;
  mutable std::set<std::string, std::less<>> claimed_;
};

}  // namespace ostrel::app::workloads
