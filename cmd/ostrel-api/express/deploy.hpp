// POST /api/v1/express/deploy: an express plan becomes a running container
// in one step, on the remote controller or through `jorvainer deploy`.
//
// Body (at most 2 MiB): {"intent": text (required), "plan": ExpressPlan,
// "adjustments": {"size", "storage", "networkPublic", "envVars"}}; a plan
// (else the plan of the intent) is attested as "advisor.express_deploy",
// oversight "applied", before any check, so a refused deploy still leaves
// its record. Then: the workload name (expressWorkloadName), the environment
// (the adjustments' non-empty envVars, else the plan's; empty and masked
// values left out, a later key wins), the runtime base (planToBase), the
// Corvel gate (the signed digest replaces the base), export control, and the
// backend. The command-line backend refuses an environment that breaks the
// env-file rule before any outside call and writes the file into a private
// "jorv-express-*" directory, removed on every way out.
// Reply 200 {"result": {"id", "status": "running"}, "success": true}; the
// workload is registered (kind "container", the request's tenant claim) only
// then. Failures, {"error": {code, message}, "success": false}:
//   400 INVALID_JSON, EMPTY_INTENT, INVALID_ENV (command-line backend),
//       MISSING_IMAGE_REF; 502 CORVEL_PREPARE_FAILED; 403 EXPORT_CONTROL_DENIED
//   (the refusal's text); 503 WORKLOAD_BACKEND_NOT_CONFIGURED; 500 TEMP_ERROR,
//   ENV_WRITE_ERROR; DEPLOY_ERROR with the controller's refusal status, else
//   502 (a fixed message; the tool's own `message` when it reports an error).
#pragma once

#include <cstddef>

#include "cmd/ostrel-api/ai/ai_handlers.hpp"
#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "cmd/ostrel-api/workloads/corvel_deploy.hpp"
#include "cmd/ostrel-api/workloads/registry.hpp"
#include "pkg/exportcontrol/service.hpp"
#include "pkg/express/express.hpp"
#include "pkg/express/intent_rules.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::express {

inline constexpr std::size_t kMaxDeployBody = 2u << 20;

struct ExpressDeployDeps {
  ai::Advisor advisor;
  ostrel::express::Hosting hosting;
  const workloads::ControllerClient& controller;
  workloads::Registry& registry;
  const workloads::CliRunner& runner;
  const workloads::Corvel& corvel;  // its settings decide the gate
  const exportcontrol::Service& exportControl;
  ostrel::express::RandomID randomID;
};

platform::http::Handler handleExpressDeploy(ExpressDeployDeps deps);

}  // namespace ostrel::app::express
