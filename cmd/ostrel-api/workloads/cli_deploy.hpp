// The command-line deploy backend: a container on this host through the
// runtime tool `jorvainer deploy`, and the environment-file rule it shares
// with the express deploy.
//
// Files go into a private directory ("jorv-deploy-*" in the temporary
// directory, mode 0700; files 0600), made only when the request has a
// manifest or an environment, and removed when the request ends, on every
// path. The host port is the request's `port` or a free one in 20000-28999;
// the reported URL is "https://<JORV_PUBLIC_HOST>/run/<port>/" (pkg/hostport
// finds the free port).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "cmd/ostrel-api/workloads/deploy_request.hpp"
#include "cmd/ostrel-api/workloads/registry.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::workloads {

class EmulatedDeployer;

// The environment-file rule: a line is the name, "=", the value and a line
// feed, so a name must be non-empty without "=", CR, LF or NUL, and a value
// must hold no CR, LF or NUL.
bool envEntryAllowed(std::string_view name, std::string_view value);
// Whether every entry of `env` keeps the rule.
bool envAllowed(const EnvMap& env);
// The message of the 400 INVALID_ENV refusal of an environment that breaks the rule.
inline constexpr std::string_view kInvalidEnvMessage =
    "env names must be non-empty without \"=\", CR, LF or NUL, and values without CR, LF or NUL";
// The file: one "name=value\n" line per entry, in name order. Entries must
// keep the rule.
std::string envFileContent(const EnvMap& env);

// What `jorvainer deploy` printed, read when it exited with status 0: its
// standard output, trimmed, may be a JSON object that reports an error
// (`error` true and `message`) or names the workload (`id`).
struct DeployToolReply {
  bool object = false;           // the output is a JSON object
  bool error = false;            // its `error` is true
  std::string message;           // its `message`: a text as it stands, any other value in its JSON form
  platform::json::Value id;      // its `id` as printed; null when absent
};
DeployToolReply readDeployToolReply(std::string_view out);

// The container port a manifest asks for: the first jorvainer network port,
// else the first Kubernetes service port (each only when above 0), else 80;
// 80 for no manifest or one that is not a manifest object.
std::int64_t deriveContainerPort(std::string_view manifest);
// JORV_PUBLIC_HOST trimmed, else the built-in public host.
std::string publicHost(const platform::settings::Source& settings);
inline constexpr std::string_view kDefaultPublicHost = "run.ostrel.invalid";

// What the deploy road hands the backend, checks done: the request, its
// environment (request `env` plus decrypted secrets), the image reference
// (`runtime_base` or the signed digest), whether the Corvel gate is on, and
// the reply object so far ({"workload": name}).
struct CliDeployInput {
  const DeployRequest& request;
  const EnvMap& env;
  const std::string& image;
  bool signedDigest = false;
  platform::json::Value reply;
  std::string tenantClaim;              // recorded with the workload
  std::function<bool()> toggleable;     // the host's capability, asked on success only
};

struct CliDeployDeps {
  const CliRunner& runner;
  Registry& registry;
  const EmulatedDeployer& emulated;
  const platform::settings::Source& settings;
};

// Writes the files, runs `jorvainer deploy` (30 s) and answers; an emulated
// `runtime` is handed to the emulated deploy after the manifest is written.
// Records a deployed container in the registry.
void cliDeploy(platform::http::ResponseWriter& w, CliDeployInput in, const CliDeployDeps& deps);

// The runtime tool's argument list before a signed digest is put in.
std::vector<std::string> cliDeployArgs(const DeployRequest& req, const std::string& image,
                                       const std::string& manifestPath, std::int64_t hostPort, std::int64_t containerPort,
                                       const std::string& envPath);

}  // namespace ostrel::app::workloads
