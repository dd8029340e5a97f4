/*
 * Turns a POST into a deployed container: the body is decoded, a plan is taken from the request or
 * analysed from the intent, the attestation is written, and then the name, environment,
 * Corvel-gated image and export-control check are worked out in order before one of two backends
 * runs. deployOnController and deployWithTool each write their own failure reply and return
 * nothing on failure, or a workload id on success; only then does the handler register the
 * workload and write the 200 reply. The request's deps are captured once by the handler lambda and
 * shared by every request it serves.
 */
#include "cmd/ostrel-api/express/deploy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/ostrel-api/workloads/cli_deploy.hpp"
#include "cmd/ostrel-api/workloads/list.hpp"
#include "ledger/types/codec.hpp"
#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"
#include "platform/statefile/private_dir.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::express {
namespace {

namespace http = platform::http;
using ostrel::express::EnvVar;
using ostrel::express::ExpressPlan;
using platform::json::Value;
using platform::log::escapeControls;
using workloads::EnvMap;

// One fixed text for internal failures; the details go only to the log lines written beside each
// use.
constexpr std::string_view kDeployFailed = "Deploy failed: An internal error occurred. Please try again.";

// Decoded only so the request is type-checked, for example a size of 1.5 or a networkPublic of
// "yes" fails the whole body as INVALID_JSON; only envVars is read later.
struct DeployAdjustments {
  std::int64_t size = 0;       // accepted, no effect
  double storage = 0;          // accepted, no effect
  bool networkPublic = false;  // accepted, no effect
  std::vector<EnvVar> envVars;  // when non-empty, replaces the plan's

  // Maps each JSON key to its field for the codec; a key whose value has the wrong JSON type makes
  // decodeValue fail for the whole request.
  template <class V>
  void visit(V& v) {
    v("size", size);
    v("storage", storage);
    v("networkPublic", networkPublic);
    v("envVars", envVars);
  }
};

// An absent intent stays an empty string, so a body of `null` gets past decoding and is refused as
// EMPTY_INTENT rather than INVALID_JSON.
struct ExpressDeployRequest {
  std::string intent;
  std::optional<ExpressPlan> plan;
  std::optional<DeployAdjustments> adjustments;

  template <class V>
  void visit(V& v) {
    v("intent", intent);
    v("plan", plan);
    v("adjustments", adjustments);
  }
};

// Three ways to fail, all collapsed into nothing and answered as one INVALID_JSON: a body longer
// than kMaxDeployBody or unreadable, text that is not JSON, and JSON of the wrong shape.
std::optional<ExpressDeployRequest> decodeRequest(http::Request& r) {
  const http::BodyResult body = r.readBody(kMaxDeployBody);
  if (!body.ok()) return std::nullopt;
  auto value = platform::json::decodeBody(body.data);
  if (!value) return std::nullopt;
  auto req = ledger::types::decodeValue<ExpressDeployRequest>(*value);
  if (!req) return std::nullopt;
  return std::move(*req);
}

// The variables deployed: the adjustments' list when it is non-empty, else
// the plan's; empty and masked values left out, a later key wins.
EnvMap deployEnvironment(const ExpressPlan& plan, const std::optional<DeployAdjustments>& adjustments) {
  // An explicit empty list `"envVars":[]` falls back to the plan's variables, the same as no
  // adjustments at all.
  const auto& list = adjustments && !adjustments->envVars.empty() ? adjustments->envVars : plan.EnvVars;
  EnvMap env;
  for (const EnvVar& e : list) {
    if (e.Value.empty() || e.Value == ostrel::express::kPasswordMask) continue;
    // insert_or_assign lets a repeated key overwrite: A=first and then A=second leave A=second.
    env.insert_or_assign(e.Key, e.Value);
  }
  return env;
}

// The container on the controller: the workload id, or nothing when the
// failure reply was written.
std::optional<std::string> deployOnController(http::ResponseWriter& w, const http::Request& r,
                                              const ExpressDeployDeps& deps, const std::string& name,
                                              const std::string& image, const EnvMap& env) {
  // Checked before the image, so an unconfigured controller answers 503 whatever the plan resolves
  // to.
  if (!deps.controller.controllerConfigured()) {
    workloads::writeBackendUnconfigured(w);
    return std::nullopt;
  }
  if (image.empty()) {
    http::writeFailure(w, 400, "MISSING_IMAGE_REF", "could not resolve a runtime base for this plan");
    return std::nullopt;
  }
  workloads::ControllerContainer container{.name = name, .image = image, .replicas = 1};
  // The map is copied into a sequence of key and value pairs for the controller's conversion.
  container.env = workloads::envMapToController({env.begin(), env.end()});
  auto created = deps.controller.controllerCreateContainer(r.ctx, container);
  if (!created) {
    platform::log::printf("Express deploy: controller create failed ({})", escapeControls(created.error.message()));
    // A controller that refused passes its own status through, for example a 409 conflict stays
    // 409; any other failure, such as no answer, becomes 502.
    http::writeFailure(w, created.refused ? created.refused->status : 502, "DEPLOY_ERROR", kDeployFailed);
    return std::nullopt;
  }
  // On this backend the workload id is the container name itself.
  return name;
}

// The container through `jorvainer deploy`: the workload id (the tool's
// `id` text, else the name), or nothing when the failure reply was written.
// The environment file's directory goes when this returns.
std::optional<std::string> deployWithTool(http::ResponseWriter& w, const ExpressDeployDeps& deps,
                                          const std::string& name, const std::string& image, const EnvMap& env,
                                          bool signedDigest) {
  std::vector<std::string> args = {"deploy", "--name", name, "--skip-preflight"};
  // The image is positional and left out when empty, so the tool picks its own default.
  if (!image.empty()) args.push_back(image);
  // Created only when there is a file to write; the optional lives until the function returns,
  // past runCLI, so the file is still there while the tool reads it.
  auto dir = env.empty() ? std::nullopt : platform::statefile::PrivateDir::make("jorv-express-");
  if (!env.empty()) {
    if (!dir) {
      http::writeFailure(w, 500, "TEMP_ERROR", "Failed to create temp directory");
      return std::nullopt;
    }
    std::string envPath = dir->path() + "/env";
    // Mode 0600 limits the secrets in the file to the owner; a non-empty error from the write
    // aborts before the tool runs.
    if (platform::statefile::writeNewFile(envPath, workloads::envFileContent(env), 0600)) {
      http::writeFailure(w, 500, "ENV_WRITE_ERROR", "Failed to write env file");
      return std::nullopt;
    }
    // Added after the image, so with an image the order is name, skip flag, image, env file.
    args.insert(args.end(), {"--env-file", std::move(envPath)});
  }
  // With the gate on, the image is the signed digest, and the rewrite moves it to the end of the
  // arguments, after --env-file.
  if (signedDigest) args = workloads::rewriteDeployArgsForSignedDigest(args, image);

  // A failure here means the run itself failed, for example a non-zero exit; the tool's stderr is
  // logged only, never sent to the client.
  workloads::CliRun run = deps.runner.runCLI("jorvainer", args);
  if (run.error) {
    platform::log::printf("Express deploy: jorvainer deploy failed ({}), stderr: {}", escapeControls(run.error.message()),
                          escapeControls(run.err));
    http::writeFailure(w, 502, "DEPLOY_ERROR", kDeployFailed);
    return std::nullopt;
  }
  // Output that is not JSON gives neither an error nor an id, so it falls through to the name
  // below.
  workloads::DeployToolReply out = workloads::readDeployToolReply(run.out);
  if (out.error) {
    platform::log::printf("Express deploy: jorvainer returned error: {}", escapeControls(out.message));
    // Unlike the other failures, the client sees the tool's own message text.
    http::writeFailure(w, 502, "DEPLOY_ERROR", out.message);
    return std::nullopt;
  }
  // Only a string id is taken; an empty object or a non-string id gives the generated name.
  if (out.id.is_string()) return out.id.get<std::string>();
  return name;
}

// Success is written only here, after the backend has reported an id, so a 200 always names a
// workload that was created.
void replyRunning(http::ResponseWriter& w, const std::string& id) {
  Value result = Value::object();
  result["id"] = id;
  result["status"] = "running";
  Value reply = Value::object();
  reply["result"] = std::move(result);
  reply["success"] = true;
  http::writeJSON(w, 200, reply);
}

}  // namespace

http::Handler handleExpressDeploy(ExpressDeployDeps deps) {
  return [deps = std::move(deps)](http::ResponseWriter& w, http::Request& r) {
    // Set before decoding, so every reply, failures included, carries the JSON content type.
    w.header().set("Content-Type", "application/json");
    auto req = decodeRequest(r);
    if (!req) return http::writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
    // Whitespace-only intent such as " \t\n" counts as empty, even when a full plan is supplied.
    if (platform::strfmt::trimSpace(req->intent).empty()) {
      return http::writeFailure(w, 400, "EMPTY_INTENT", "Intent text is required");
    }
    // Without a plan the intent is analysed with the configured hosting; a supplied plan is used
    // as given.
    const ExpressPlan plan = req->plan ? std::move(*req->plan) : ostrel::express::AnalyzeIntent(req->intent, deps.hosting);
    // Before any check, so that a refused deploy leaves its record too.
    ai::attestExpressSuggestion(deps.advisor, r, "advisor.express_deploy", req->intent, &plan, "applied");

    // The name comes from the plan's Name and the random source; with a random source that returns
    // "abcde", the plan name "API Service" becomes "api-service-abcde".
    const std::string name = ostrel::express::expressWorkloadName(plan.Name, deps.randomID);
    const EnvMap env = deployEnvironment(plan, req->adjustments);
    // The env-file rule applies only to the command-line backend, because only it writes the
    // variables to a file; the controller takes any text inside its JSON.
    const bool cli = deps.controller.workloadBackendMode() == "cli";
    if (cli && !workloads::envAllowed(env)) {
      return http::writeFailure(w, 400, "INVALID_ENV", workloads::kInvalidEnvMessage);
    }
    const std::string base = ostrel::express::planToBase(plan);
    // Checked after the env rule, so a refused environment never triggers a signed prepare.
    const bool gate = workloads::corvelDeployEnabled(deps.corvel.settings());
    std::string image = base;
    if (gate) {
      // The command-line flag is passed on, and on success the returned digest replaces the base
      // image for everything that follows.
      auto digest = deps.corvel.signedImage(r.ctx, name, workloads::expressManifest(name, base),
                                            workloads::clientActor(r), {}, cli);
      if (!digest) {
        platform::log::printf("corvel-gated express deploy refused for {}: {}", name,
                              escapeControls(digest.error().message()));
        return http::writeFailure(w, 502, "CORVEL_PREPARE_FAILED",
                                  "Signed prepare via Corvel failed; deploy refused (fail-closed).");
      }
      image = std::move(*digest);
    }
    // Checked on the final image, which is the signed digest when the gate is on.
    if (platform::Error denied = deps.exportControl.CheckDeployAllowed(image)) {
      platform::log::printf("export-control: express deploy of {} refused: {}", name, escapeControls(denied.message()));
      return http::writeFailure(w, 403, "EXPORT_CONTROL_DENIED", denied.message());
    }
    auto id = cli ? deployWithTool(w, deps, name, image, env, gate) : deployOnController(w, r, deps, name, image, env);
    if (!id) return;
    // Registration happens only after a backend returned an id; the tenant claim comes from the
    // request context.
    deps.registry.add(*id, deps.controller.claimTenant(workloads::tenantFromContext(r.ctx)));
    replyRunning(w, *id);
  };
}

}  // namespace ostrel::app::express
