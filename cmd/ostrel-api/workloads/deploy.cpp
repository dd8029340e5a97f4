/*
 * Turns a decoded deploy request into a deployed workload and answers with one JSON object.
 * handleDeployWorkload reads and decodes the body, then deployWorkload checks name and port,
 * applies the runtime tool's argument rules, gathers the tenant's stored secrets, swaps in the
 * Corvel-signed digest when the gate is on, asks export control about the final image, merges the
 * environment through deployEnvironment, and then hands off to cliDeploy or creates a container on
 * the controller. Name and port refusals use writeFailure; most later refusals go through fail,
 * which adds `workload` and sorts the keys.
 */
#include "cmd/ostrel-api/workloads/deploy.hpp"

#include <utility>

#include "cmd/ostrel-api/workloads/cli_deploy.hpp"
#include "cmd/ostrel-api/workloads/list.hpp"
#include "cmd/ostrel-api/workloads/names.hpp"
#include "cmd/ostrel-api/workloads/ports.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::workloads {
namespace {

namespace http = platform::http;
using platform::Error;
using platform::json::Value;
using platform::log::escapeControls;
using platform::strfmt::quote;

// Sent in place of the controller's own error text, which only reaches the log.
constexpr const char* kInternalError = "An internal error occurred. Please try again.";

// The reply object with `success` false, `error` {code, message} and `step`
// when given, written with its keys in order.
void fail(http::ResponseWriter& w, int status, Value reply, std::string_view code, std::string_view message,
          std::string_view step = {}) {
  // errorBody builds a whole {"error":{code,message}} object; only its inner member is taken, so
  // it joins the keys already in `reply`.
  reply["error"] = http::errorBody(code, message)["error"];
  reply["success"] = false;
  if (!step.empty()) reply["step"] = std::string(step);
  // Sorting fixes the byte order: a refusal reads error, step, success, workload, which the tests
  // compare exactly.
  platform::json::sortKeys(reply);
  http::writeJSON(w, status, reply);
}

}  // namespace

EnvMap deployEnvironment(const platform::Context& ctx, const DeploySecrets& secrets,
                         const std::vector<secrets::EncryptedSecret>& stored, const std::string& workloadName,
                         EnvMap env, bool (*accept)(std::string_view, std::string_view)) {
  auto key = secrets.privateKey();
  // The guard wipes the key on every return; declared after `key`, it is destroyed first, so the
  // key is still alive when wiped.
  struct Wipe {
    platform::Result<std::string>& key;
    ~Wipe() {
      if (key) platform::crypto::wipe(*key);
    }
  } wipe{key};
  // A missing key does not end the deploy: it logs once here, and each env secret then logs its
  // own skip below.
  if (!key) {
    platform::log::printf("WARN: cannot decrypt secrets for workload {}: {} (secrets will be skipped)", workloadName,
                          key.error());
  }
  for (const auto& secret : stored) {
    // Only env-type secrets join the environment; any other type, such as "file", is passed over
    // without a log line.
    if (secret.Type != secrets::SecretTypeEnv) continue;
    if (!key) {
      platform::log::printf("WARN: skipping secret {} for workload {}: no private key available", quote(secret.Name),
                            workloadName);
      continue;
    }
    auto plain = secrets.Decrypt(ctx, secret.Ciphertext, *key);
    if (!plain) {
      platform::log::printf("WARN: failed to decrypt secret {} for workload {}: {} (skipping)", quote(secret.Name),
                            workloadName, escapeControls(plain.error().message()));
      continue;
    }
    if (accept != nullptr && !accept(secret.Name, *plain)) {
      platform::log::printf("WARN: skipping secret {} for workload {}: not allowed in an env file (a name with \"=\", "
                            "a line break or NUL, or such a value)",
                            quote(secret.Name), workloadName);
      continue;
    }
    // insert_or_assign lets a secret replace a request value of the same name: request B=1 plus
    // secret B ends as B=from-secret.
    env.insert_or_assign(secret.Name, std::move(*plain));
  }
  return env;
}

http::Handler handleDeployWorkload(DeployDeps deps) {
  return [deps = std::move(deps)](http::ResponseWriter& w, http::Request& r) {
    http::BodyResult body = r.readBody(MaxDeployBody);
    // A failed read becomes an error, so a body over MaxDeployBody and one that does not decode
    // both get 400 INVALID_JSON.
    auto decoded = body.ok() ? decodeDeployRequest(body.data) : platform::Result<DeployRequest>(Error("body"));
    if (!decoded) {
      w.header().set("Content-Type", "application/json");
      return http::writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
    }
    deployWorkload(deps, w, r, *decoded);
  };
}

void deployWorkload(const DeployDeps& deps, http::ResponseWriter& w, http::Request& r, const DeployRequest& req) {
  const auto& settings = *deps.settings;
  w.header().set("Content-Type", "application/json");
  if (req.name.empty()) return http::writeFailure(w, 400, "MISSING_NAME", "Workload name is required");
  if (!isValidWorkloadName(req.name)) {
    return http::writeFailure(
        w, 400, "INVALID_NAME",
        "Workload name must match [a-z0-9][a-z0-9-]{0,62} (lowercase alphanumeric and hyphens, max 63 chars)");
  }
  if (req.port > kMaxPort) return http::writeFailure(w, 400, kInvalidPort, kInvalidPortMessage);
  Value reply = Value::object();
  reply["workload"] = req.name;

  const bool cli = deps.controller.workloadBackendMode() == "cli";
  // The runtime tool's own road: the env file and the image argument.
  const bool toolRoad = cli && !req.emulated();
  const bool gate = corvelDeployEnabled(settings);
  // The env check runs before any secret lookup, so a refused request never touches the secret
  // store.
  if (toolRoad && !envAllowed(req.env)) {
    return fail(w, 400, std::move(reply), "INVALID_ENV", kInvalidEnvMessage);
  }
  // A runtime_base led by '-' would reach the tool looking like an option; it matters only when it
  // is the image argument, that is, when neither a gate digest nor a manifest takes its place.
  if (toolRoad && !gate && !req.manifest && req.runtimeBase.starts_with('-')) {
    return fail(w, 400, std::move(reply), "INVALID_RUNTIME_BASE", "runtime_base must be an image reference");
  }

  const std::string tenant = tenantFromContext(r.ctx);
  std::vector<secrets::EncryptedSecret> stored;
  if (deps.secrets) stored = deps.secrets->GetAll(tenant, req.name);

  std::string image = req.runtimeBase;
  if (gate) {
    // The prepare gets the compact manifest, the caller's actor and the repo reference; its digest
    // replaces runtime_base, and any failure refuses the deploy with 502 at step prepare.
    auto digest = deps.corvel.signedImage(r.ctx, req.name, req.compactManifest(), clientActor(r),
                                          repoRefFromDeploy(req.repo), toolRoad);
    if (!digest) {
      platform::log::printf("corvel-gated deploy refused for {}: {}", req.name, escapeControls(digest.error().message()));
      return fail(w, 502, std::move(reply), "CORVEL_PREPARE_FAILED",
                  "Signed prepare via Corvel failed; deploy refused (fail-closed).", "prepare");
    }
    image = std::move(*digest);
  }
  // Export control judges the image that will really run, the signed digest when gated; a
  // non-empty Error means 403.
  if (Error denied = deps.exportControl.CheckDeployAllowed(image)) {
    platform::log::printf("export-control: deploy of {} refused: {}", req.name, escapeControls(denied.message()));
    return fail(w, 403, std::move(reply), "EXPORT_CONTROL_DENIED", denied.message(), "export-control");
  }
  const EnvMap env = stored.empty() ? req.env
                                    : deployEnvironment(r.ctx, *deps.secrets, stored, req.name, req.env,
                                                        toolRoad ? &envEntryAllowed : nullptr);
  auto toggleable = [&deps, &settings] { return hostCapabilities(deps.controller, settings, deps.hostRoot).toggleable; };
  const std::string tenantClaim = deps.controller.claimTenant(tenant);

  if (cli) {
    return cliDeploy(w,
                     CliDeployInput{.request = req,
                                    .env = env,
                                    .image = image,
                                    .signedDigest = gate,
                                    .reply = std::move(reply),
                                    .tenantClaim = tenantClaim,
                                    .toggleable = toggleable},
                     CliDeployDeps{deps.runner, deps.registry, deps.emulated, settings});
  }
  if (!deps.controller.controllerConfigured()) return writeBackendUnconfigured(w);
  if (image.empty()) {
    return fail(w, 400, std::move(reply), "MISSING_IMAGE_REF",
                "controller backend requires runtime_base (or an enabled Corvel gate) — an inline manifest without "
                "an image reference cannot be deployed");
  }
  // replicas is fixed at 1; the request's replicas field is not read here.
  ControllerContainer container{.name = req.name, .image = image, .replicas = 1};
  container.env = envMapToController({env.begin(), env.end()});
  if (req.port > 0) container.ports.push_back({.containerPort = static_cast<int>(req.port)});
  auto created = deps.controller.controllerCreateContainer(r.ctx, container);
  if (!created) {
    platform::log::printf("controller create failed for {}: {}", req.name, escapeControls(created.error.message()));
    // A refusal from the controller keeps its HTTP status, such as 409, otherwise 502; the message
    // is kInternalError either way.
    return fail(w, created.refused ? created.refused->status : 502, std::move(reply), "CONTROLLER_CREATE_FAILED",
                kInternalError, "deploy");
  }
  // The registry is written only after the controller accepted the container, so a failed create
  // leaves any existing entry as it was.
  deps.registry.add(req.name, tenantClaim);
  reply["id"] = req.name;
  reply["opId"] = created.value;
  reply["success"] = true;
  reply["status"] = "deployed";
  reply["mode"] = "container";
  reply["toggleable"] = toggleable();
  platform::json::sortKeys(reply);
  http::writeJSON(w, 200, reply);
}

}  // namespace ostrel::app::workloads
