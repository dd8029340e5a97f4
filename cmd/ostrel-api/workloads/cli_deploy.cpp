/*
 * Deploys a container workload through the command-line tool. cliDeploy writes the manifest and
 * env file into a private temporary directory, picks host and container ports, builds the tool's
 * arguments and runs it. It then reads the tool's JSON reply, registers the workload and answers
 * with JSON whose keys are sorted. A tool failure answers 502 with a generic message, while the
 * details go to the log. Emulated requests leave after the manifest is written.
 */
#include "cmd/ostrel-api/workloads/cli_deploy.hpp"

#include "cmd/ostrel-api/workloads/emulated.hpp"
#include "pkg/hostport/hostport.hpp"
#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"
#include "platform/statefile/private_dir.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "sdk/shared/manifest_json.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::json::Value;

constexpr const char* kInternalError = "An internal error occurred. Please try again.";

// The explicit length of 3 keeps the NUL byte in the set; a plain literal would end before it.
bool hasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Fields the caller already put in `reply` are kept. success, step and error are overwritten, and
// keys are sorted so the output order is stable.
void writeToolFailure(platform::http::ResponseWriter& w, Value reply) {
  reply["success"] = false;
  reply["step"] = "deploy";
  reply["error"] = kInternalError;
  platform::json::sortKeys(reply);
  platform::http::writeJSON(w, 502, reply);
}

}  // namespace

bool envEntryAllowed(std::string_view name, std::string_view value) {
  // Each entry becomes one NAME=value line. An empty name, '=' in the name, or CR, LF or NUL in
  // either part would break that format, while '=' in the value is fine.
  return !name.empty() && name.find('=') == std::string_view::npos && !hasLineBreakOrNul(name) && !hasLineBreakOrNul(value);
}

bool envAllowed(const EnvMap& env) {
  for (const auto& [name, value] : env) {
    if (!envEntryAllowed(name, value)) return false;
  }
  return true;
}

// The lines are written without quoting or escaping, so this relies on entries having passed
// envAllowed.
std::string envFileContent(const EnvMap& env) {
  std::string out;
  for (const auto& [name, value] : env) {
    out.append(name).append(1, '=').append(value).append(1, '\n');
  }
  return out;
}

DeployToolReply readDeployToolReply(std::string_view out) {
  DeployToolReply reply;
  // Trimming first lets a trailing newline through. Output that is not JSON, or not an object,
  // leaves `object` false and everything else empty.
  auto decoded = platform::json::decodeBody(platform::strfmt::trimSpace(out));
  if (!decoded || !decoded->is_object()) return reply;
  reply.object = true;
  const Value* error = platform::json::member(*decoded, "error");
  // Only a literal boolean true counts as an error. A string "true" or the number 1 does not.
  reply.error = error != nullptr && error->is_boolean() && error->get<bool>();
  const Value* message = platform::json::member(*decoded, "message");
  if (message != nullptr && message->is_string()) {
    reply.message = message->get<std::string>();
  } else if (message != nullptr) {
    // A message that is not a string is kept as its JSON text.
    platform::json::appendTo(reply.message, *message);
  }
  if (const Value* id = platform::json::member(*decoded, "id")) reply.id = *id;
  return reply;
}

// Port precedence is: the first positive port in the jorvainer network hints, then the first
// positive kubernetes service port, then 80. An empty or undecodable manifest gives 80.
std::int64_t deriveContainerPort(std::string_view manifest) {
  if (manifest.empty()) return 80;
  auto m = sdk::shared::decodeManifest(manifest);
  if (!m) return 80;
  const auto& specs = m->deployment_specs;
  if (specs.jorvainer && !specs.jorvainer->network_hints.ports.empty()) {
    std::int64_t p = specs.jorvainer->network_hints.ports.front().container;
    if (p > 0) return p;
  }
  if (specs.kubernetes && !specs.kubernetes->service_ports.empty()) {
    std::int64_t p = specs.kubernetes->service_ports.front().container;
    if (p > 0) return p;
  }
  return 80;
}

std::string publicHost(const platform::settings::Source& settings) {
  std::string host = settings.trimmed("JORV_PUBLIC_HOST");
  return host.empty() ? std::string(kDefaultPublicHost) : host;
}

std::vector<std::string> cliDeployArgs(const DeployRequest& req, const std::string& image,
                                       const std::string& manifestPath, std::int64_t hostPort, std::int64_t containerPort,
                                       const std::string& envPath) {
  std::vector<std::string> args = {"deploy", "--name", req.name, "--skip-preflight"};
  // A manifest wins over the image. The image is passed as a bare positional argument, and nothing
  // is added when both are absent.
  if (req.manifest) {
    args.insert(args.end(), {"--manifest", manifestPath});
  } else if (!image.empty()) {
    args.push_back(image);
  }
  // For example, host 8080 and container 80 give "--port 8080:80". A host port of 0 or less adds
  // no port flag.
  if (hostPort > 0) args.insert(args.end(), {"--port", fmt::format("{}:{}", hostPort, containerPort)});
  if (!envPath.empty()) args.insert(args.end(), {"--env-file", envPath});
  return args;
}

void cliDeploy(platform::http::ResponseWriter& w, CliDeployInput in, const CliDeployDeps& deps) {
  const DeployRequest& req = in.request;
  // The directory is created only when a file will be written into it.
  const bool needDir = req.manifest || !in.env.empty();
  auto dir = needDir ? platform::statefile::PrivateDir::make("jorv-deploy-") : std::nullopt;
  if (needDir && !dir) return platform::http::writeFailure(w, 500, "TEMP_ERROR", "Failed to create temp directory");
  std::string manifestPath;
  if (req.manifest) {
    manifestPath = dir->path() + "/manifest.json";
    // A non-zero result from writeNewFile is treated as failure. Mode 0600 leaves the file
    // readable only by its owner.
    if (platform::statefile::writeNewFile(manifestPath, *req.manifest, 0600)) {
      return platform::http::writeFailure(w, 500, "WRITE_ERROR", "Failed to write manifest");
    }
  }
  if (req.emulated()) return deps.emulated.deployEmulatedCLI(w, req);

  // An explicit port of 1 or more is used as given; otherwise a free host port is picked.
  const std::int64_t hostPort = req.port >= 1 ? req.port : hostport::pickFreeHostPort();
  const std::int64_t containerPort =
      req.containerPort >= 1 ? req.containerPort : deriveContainerPort(req.manifest.value_or(""));
  std::string envPath;
  if (!in.env.empty()) {
    envPath = dir->path() + "/env";
    if (platform::statefile::writeNewFile(envPath, envFileContent(in.env), 0600)) {
      return platform::http::writeFailure(w, 500, "ENV_WRITE_ERROR", "Failed to write env file");
    }
  }
  std::vector<std::string> args = cliDeployArgs(req, in.image, manifestPath, hostPort, containerPort, envPath);
  // For a signed digest, the built arguments are rewritten against the image.
  if (in.signedDigest) args = rewriteDeployArgsForSignedDigest(args, in.image);

  CliRun run = deps.runner.runCLI("jorvainer", args);
  if (run.error) {
    // stderr is escaped before logging so control characters in tool output cannot break log
    // lines.
    platform::log::printf("jorvainer deploy failed: {}, stderr: {}", run.error,
                          platform::log::escapeControls(run.err));
    return writeToolFailure(w, std::move(in.reply));
  }
  Value& reply = in.reply;
  DeployToolReply out = readDeployToolReply(run.out);
  if (out.error) {
    platform::log::printf("jorvainer deploy returned error: {}", platform::log::escapeControls(out.message));
    return writeToolFailure(w, std::move(reply));
  }
  // For any object reply, id is written. It is null when the tool gave none.
  if (out.object) reply["id"] = std::move(out.id);
  // The workload is registered only after the tool ran and reported no error.
  deps.registry.add(req.name, in.tenantClaim);
  reply["success"] = true;
  reply["status"] = "deployed";
  reply["mode"] = "container";
  if (hostPort > 0) {
    reply["port"] = hostPort;
    reply["url"] = fmt::format("https://{}/run/{}/", publicHost(deps.settings), hostPort);
  }
  // The callback is optional; without it the reply says false.
  reply["toggleable"] = in.toggleable ? in.toggleable() : false;
  platform::json::sortKeys(reply);
  platform::http::writeJSON(w, 200, reply);
}

}  // namespace ostrel::app::workloads
