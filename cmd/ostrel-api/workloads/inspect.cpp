/*
 * Serves two read-only routes that report one workload's backend status, the whole object or only
 * its manifest, both built by one handler factory. The handler checks the path id, fetches the
 * status from the controller or from the jorv tool depending on the backend mode, and writes JSON
 * with sorted keys. Backend failures are logged in full, while the client gets only a generic
 * INSPECT_ERROR with 404 or 502.
 */
#include "cmd/ostrel-api/workloads/inspect.hpp"

#include "cmd/ostrel-api/workloads/list.hpp"
#include "cmd/ostrel-api/workloads/names.hpp"
#include "cmd/ostrel-api/workloads/tool_args.hpp"
#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::json::Value;

enum class View { inspect, manifest };

platform::http::Handler handleStatus(InspectDeps deps, View view) {
  return [deps = std::move(deps), view](platform::http::ResponseWriter& w, platform::http::Request& r) {
    w.header().set("Content-Type", "application/json");
    const std::string id(r.pathValue("id"));
    // Both id checks answer before any backend call.
    if (id.empty()) return platform::http::writeFailure(w, 400, "MISSING_ID", "Workload ID is required");
    if (!isValidWorkloadName(id)) {
      return platform::http::writeFailure(
          w, 400, "INVALID_ID",
          "Workload ID must match [a-z0-9][a-z0-9-]{0,62} (lowercase alphanumeric and hyphens, max 63 chars)");
    }
    auto status = inspectWorkloadStatus(r.ctx, deps, id);
    if (!status) {
      // An unconfigured backend gets its own reply instead of the generic error.
      if (status.error.is(unconfiguredBackendError)) return writeBackendUnconfigured(w);
      // The log line gets " (manifest)" only for the manifest route; control characters in the
      // backend message are escaped before logging.
      platform::log::printf("workload status{} failed for {}: {}", view == View::inspect ? "" : " (manifest)", id,
                            platform::log::escapeControls(status.error.message()));
      Value reply = Value::object();
      reply["error"] = platform::http::errorBody("INSPECT_ERROR", "An internal error occurred. Please try again.")["error"];
      reply["success"] = false;
      reply["workload"] = id;
      // Only a controller refusal with status 404 passes through as 404; a tool failure or any
      // other refusal is 502.
      return platform::http::writeJSON(w, status.refused && status.refused->status == 404 ? 404 : 502, reply);
    }
    Value& object = status.value;
    if (view == View::manifest) {
      // A present manifest is returned even when null; a status without one falls through to the
      // whole object.
      if (const auto it = object.find("manifest"); it != object.end()) {
        Value reply = Value::object();
        reply["manifest"] = std::move(*it);
        reply["success"] = true;
        reply["workload"] = id;
        // Sorting gives stable key order regardless of how the backend ordered its object.
        platform::json::sortKeys(reply);
        return platform::http::writeJSON(w, 200, reply);
      }
    }
    object["success"] = true;
    object["workload"] = id;
    platform::json::sortKeys(object);
    platform::http::writeJSON(w, 200, object);
  };
}

}  // namespace

ControllerResult<Value> inspectWorkloadStatus(const platform::Context& ctx, const InspectDeps& deps, std::string_view id) {
  // Only the exact mode "controller" uses the controller; every other mode runs the jorv tool.
  if (deps.controller.workloadBackendMode() == "controller") {
    if (!deps.controller.controllerConfigured()) return ControllerResult<Value>::fail(unconfiguredBackendError);
    return deps.controller.controllerContainerStatus(ctx, id);
  }
  CliRun run = runJorv(deps.runner, *deps.settings, toolargs::jorvStatus(id));
  if (run.error) {
    return ControllerResult<Value>::fail(
        platform::Error(fmt::format("jorv status failed: {} (stderr: {})", run.error, run.err)));
  }
  std::string_view out = platform::strfmt::trimSpace(run.out);
  // Decoding uses the untrimmed output; any non-object result, such as an array or plain text,
  // falls to the raw_output form.
  if (auto v = platform::json::decodeBody(run.out); v && v->is_object()) return {std::move(*v)};
  Value raw = Value::object();
  // raw_output keeps the trimmed text, so "NAME   STATUS\n" becomes "NAME   STATUS".
  raw["raw_output"] = std::string(out);
  return {std::move(raw)};
}

platform::http::Handler handleInspectWorkload(InspectDeps deps) { return handleStatus(std::move(deps), View::inspect); }
platform::http::Handler handleWorkloadManifest(InspectDeps deps) { return handleStatus(std::move(deps), View::manifest); }

}  // namespace ostrel::app::workloads
