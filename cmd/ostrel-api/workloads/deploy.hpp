// POST /workload/deploy: a deploy request becomes a running container, on
// the remote controller or, in command-line mode, through the runtime tool
// on this host (cli_deploy.hpp), or an emulated workload (emulated.hpp).
//
// The road: read and check the request (2 MiB); gather the workload's
// secrets (key "<tenant>/<name>"); when the Corvel gate is on, prepare and
// take the signed digest as the image; ask export control about the image;
// decrypt the "env" secrets into the environment (a secret overrides a
// request value; secret problems only log); then the backend. Every reply is
// one JSON object; once the name is accepted it carries `workload`.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "cmd/ostrel-api/workloads/corvel_deploy.hpp"
#include "cmd/ostrel-api/workloads/deploy_request.hpp"
#include "cmd/ostrel-api/workloads/emulated.hpp"
#include "cmd/ostrel-api/workloads/registry.hpp"
#include "pkg/exportcontrol/service.hpp"
#include "pkg/secrets/secret.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::workloads {

// What a deploy reads of the secret store: the encrypted secrets of a
// workload (kept under "<tenant>/<name>"), the server's private key, and the
// decryption (store_secrets.hpp has the store's; tests use a fake).
class DeploySecrets {
 public:
  virtual ~DeploySecrets() = default;
  virtual std::vector<secrets::EncryptedSecret> GetAll(std::string_view tenant, std::string_view workloadName) const = 0;
  virtual platform::Result<std::string> privateKey() const = 0;
  virtual platform::Result<std::string> Decrypt(const platform::Context& ctx, std::string_view ciphertext,
                                                std::string_view privateKey) const = 0;
};

// The environment of a deploy: `env`, then the "env" secrets of `stored`
// decrypted over it. Without a private key, or when a secret does not
// decrypt, the secret is skipped with a WARN line naming it; so is a secret
// that `accept` refuses (the env-file rule in command-line mode).
EnvMap deployEnvironment(const platform::Context& ctx, const DeploySecrets& secrets,
                         const std::vector<secrets::EncryptedSecret>& stored, const std::string& workloadName,
                         EnvMap env, bool (*accept)(std::string_view name, std::string_view value) = nullptr);

struct DeployDeps {
  const ControllerClient& controller;
  Registry& registry;
  const CliRunner& runner;
  const Corvel& corvel;
  const exportcontrol::Service& exportControl;
  const EmulatedDeployer& emulated;
  std::shared_ptr<const DeploySecrets> secrets;  // none: no secrets are gathered
  std::shared_ptr<const platform::settings::Source> settings;
  std::filesystem::path hostRoot;
};

// POST /workload/deploy: reads the body (2 MiB) and decodes it (400
// INVALID_JSON), then deployWorkload.
platform::http::Handler handleDeployWorkload(DeployDeps deps);
// The deploy of a decoded request, from its checks to the reply on `w`; reads
// no body, so a caller in process hands over what it decoded itself.
void deployWorkload(const DeployDeps& deps, platform::http::ResponseWriter& w, platform::http::Request& r,
                    const DeployRequest& req);

}  // namespace ostrel::app::workloads
