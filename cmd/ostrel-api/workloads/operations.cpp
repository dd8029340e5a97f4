/*
 * Builds the per-workload HTTP handlers: start, stop, restart, freeze, thaw, console, delete,
 * logs, exec and status. Each handler first checks the path id through withValidID and answers 400
 * before any backend is touched. Then, by backend mode, it proxies to the controller's container
 * resource or runs the product tool. Delete also keeps the registry in step with the controller or
 * the tool. Status without a configured controller falls back to the host's cgroup figures.
 */
#include "cmd/ostrel-api/workloads/operations.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "cmd/ostrel-api/workloads/cgroup_metrics.hpp"
#include "cmd/ostrel-api/workloads/list.hpp"
#include "cmd/ostrel-api/workloads/names.hpp"
#include "cmd/ostrel-api/workloads/proxy.hpp"
#include "cmd/ostrel-api/workloads/tool_args.hpp"
#include "ledger/ledger/escape.hpp"
#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::json::Value;

// {"code":..,"message":..} without the envelope; `json` sets the type.
void writeBareRecord(ResponseWriter& w, int status, std::string_view code, std::string_view message, bool json) {
  // This reply lacks the success/error envelope of writeFailure. The bad-id 400 is sent without a
  // Content-Type, while the status 404 has one.
  Value v = Value::object();
  v["code"] = code;
  v["message"] = message;
  if (json) w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(platform::json::encode(v));
}

std::string containerPath(std::string_view id, std::string_view sub = {}) {
  // The id goes into the path as it is, and callers pass only ids that passed isValidWorkloadName.
  return "/controller/v1/containers/" + std::string(id) + std::string(sub);
}

// Any mode other than exactly "controller" takes the tool path.
bool controllerRoad(const OperationDeps& deps) { return deps.controller.workloadBackendMode() == "controller"; }

// jorv <verb> <id>; true on a clean run.
bool cliWorkloadAction(ResponseWriter& w, const OperationDeps& deps, std::string_view id, std::string_view verb) {
  // Content-Type is set before the run, so both the failure reply and the success reply carry it.
  w.header().set("Content-Type", "application/json");
  CliRun run = runJorv(deps.runner, *deps.settings, toolargs::jorvAction(verb, id));
  if (run.error) {
    // The 502 message names the verb and id and ends with the tool's trimmed stderr.
    platform::http::writeFailure(w, 502, "CLI_ACTION_FAILED",
                                 "jorv " + std::string(verb) + " " + std::string(id) +
                                     " failed: " + std::string(platform::strfmt::trimSpace(run.err)));
    return false;
  }
  Value v = Value::object();
  v["action"] = verb;
  v["id"] = id;
  v["success"] = true;
  platform::http::writeJSON(w, 200, v);
  return true;
}

// The handler that checks the id and then runs `op` with it.
template <class Op>
Handler withValidID(OperationDeps deps, Op op) {
  return [deps = std::move(deps), op = std::move(op)](ResponseWriter& w, Request& r) {
    const std::string id(r.pathValue("id"));
    // The check runs before op, so no operation ever sees an invalid id.
    if (!isValidWorkloadName(id)) return writeBareRecord(w, 400, "INVALID_ID", "invalid workload id", false);
    op(deps, w, r, id);
  };
}

// An operation both backends serve: the controller `sub` resource (with an
// action body when given) or the tool `verb`.
Handler proxiedOrTool(OperationDeps deps, std::string_view sub, std::string_view actionBody, std::string_view verb) {
  return withValidID(std::move(deps), [sub, actionBody, verb](const OperationDeps& d, ResponseWriter& w, Request& r,
                                                              const std::string& id) {
    // The tool's result is dropped here because the reply is already written.
    if (!controllerRoad(d)) return static_cast<void>(cliWorkloadAction(w, d, id, verb));
    std::optional<std::string> body;
    // An empty actionBody, as for freeze and thaw, sends no body at all rather than an empty one.
    if (!actionBody.empty()) body = std::string(actionBody);
    endProxied(proxyToController(w, r, d.controller, "POST", containerPath(id, sub), std::move(body)));
  });
}

// An operation only the controller serves, whatever the backend.
Handler controllerOnly(OperationDeps deps, std::string_view method, std::string_view sub) {
  return withValidID(std::move(deps), [method, sub](const OperationDeps& d, ResponseWriter& w, Request& r,
                                                    const std::string& id) {
    // Console, logs and exec use this path or proxy directly, so they always go to the controller,
    // even in command-line mode.
    endProxied(proxyToController(w, r, d.controller, method, containerPath(id, sub)));
  });
}

}  // namespace

Handler handleWorkloadStart(OperationDeps deps) {
  // Start, stop and restart share the /actions resource and differ only in the body.
  return proxiedOrTool(std::move(deps), "/actions", R"({"action":"start"})", "start");
}
Handler handleWorkloadStop(OperationDeps deps) {
  return proxiedOrTool(std::move(deps), "/actions", R"({"action":"stop"})", "stop");
}
Handler handleWorkloadRestart(OperationDeps deps) {
  return proxiedOrTool(std::move(deps), "/actions", R"({"action":"restart"})", "restart");
}
Handler handleWorkloadFreeze(OperationDeps deps) { return proxiedOrTool(std::move(deps), "/freeze", {}, "freeze"); }
Handler handleWorkloadThaw(OperationDeps deps) { return proxiedOrTool(std::move(deps), "/thaw", {}, "thaw"); }
Handler handleWorkloadConsole(OperationDeps deps) { return controllerOnly(std::move(deps), "GET", "/console"); }

Handler handleWorkloadDelete(OperationDeps deps) {
  return withValidID(std::move(deps), [](const OperationDeps& d, ResponseWriter& w, Request& r, const std::string& id) {
    if (!controllerRoad(d)) {
      // In command-line mode the registry entry is removed only when destroy runs cleanly.
      if (cliWorkloadAction(w, d, id, "destroy")) d.registry.remove(id);
      return;
    }
    const ProxyOutcome outcome = proxyToController(w, r, d.controller, "DELETE", containerPath(id));
    // Any 2xx removes the entry. A 404 removes it only when notFoundForgets holds. Every other
    // status keeps it.
    if ((outcome.status >= 200 && outcome.status <= 299) ||
        (outcome.status == 404 && notFoundForgets(r.ctx, d.controller, d.registry, id))) {
      d.registry.remove(id);
    }
    // The outcome's status decides the registry change before endProxied finishes the reply.
    endProxied(outcome);
  });
}

Handler handleWorkloadLogs(OperationDeps deps) {
  return withValidID(std::move(deps), [](const OperationDeps& d, ResponseWriter& w, Request& r, const std::string& id) {
    const std::string tail = r.queryValue("tail");
    std::string path = containerPath(id, "/logs");
    // A non-empty tail is added as a query parameter, so tail=100 reaches the controller's logs
    // path with tail set to 100; an empty tail sends no query.
    if (!tail.empty()) path = ledger::withQuery(std::move(path), ledger::Query().add("tail", tail));
    endProxied(proxyToController(w, r, d.controller, "GET", path));
  });
}

Handler handleWorkloadExec(OperationDeps deps) {
  return withValidID(std::move(deps), [](const OperationDeps& d, ResponseWriter& w, Request& r, const std::string& id) {
    // The body is read in full up to MaxExecBody before anything is sent, so a body that is too
    // large or unreadable never reaches the controller.
    auto body = r.readBody(MaxExecBody);
    if (!body.ok()) {
      // The controller never gets a body cut short: the call fails as a
      // send that broke off would.
      return writeControllerUnreachable(w, "POST", d.controller.controllerBaseURL() + containerPath(id, "/exec"),
                                        body.status == platform::http::BodyStatus::tooLarge
                                            ? "request body larger than 65536 bytes"
                                            : "request body unreadable");
    }
    endProxied(proxyToController(w, r, d.controller, "POST", containerPath(id, "/exec"), std::move(body.data)));
  });
}

Handler handleWorkloadStatus(OperationDeps deps) {
  return withValidID(std::move(deps), [](const OperationDeps& d, ResponseWriter& w, Request& r, const std::string& id) {
    // Proxying needs both controller mode and a configured controller. Otherwise, even in
    // controller mode, the host cgroup is read.
    if (controllerRoad(d) && d.controller.controllerConfigured()) {
      return endProxied(proxyToController(w, r, d.controller, "GET", containerPath(id, "/status")));
    }
    const CgroupMetrics unit = workloadCgroupMetrics(d.runner, id);
    // An id with no cgroup unit gets a bare 404 record with a JSON type.
    if (!unit.found) return writeBareRecord(w, 404, "NOT_FOUND", "workload not found", true);
    const char* state = unit.active ? "running" : "stopped";
    Value v = Value::object();
    // cpu_usage is always 0 on this path, and the keys are set in byte order.
    v["cpu_usage"] = 0;
    v["id"] = id;
    v["memory_limit"] = unit.limit;
    // memory_raw_mb is the byte count over 1048576, so 1572864 bytes gives 1.5.
    v["memory_raw_mb"] = static_cast<double>(unit.memory) / 1048576.0;
    v["memory_usage"] = unit.memory;
    v["mode"] = "container";
    v["name"] = id;
    v["running"] = unit.active;
    v["state"] = state;
    v["status"] = state;
    platform::http::writeJSON(w, 200, v);
  });
}

}  // namespace ostrel::app::workloads
