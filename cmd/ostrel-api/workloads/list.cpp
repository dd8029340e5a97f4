/*
 * Serves the workload list and the helpers the other workload handlers share. In controller mode
 * each registry id is asked of the controller in turn and turned into an item. In command-line
 * mode the tool's JSON array is used. When neither gives a list, the handler sends the demo rows
 * or an empty list with demo false. Each list reply is built by listReply after sortKeys, and the
 * host capability check behind toggleable runs at most once per list, only when an item is added.
 */
#include "cmd/ostrel-api/workloads/list.hpp"

#include <optional>

#include "cmd/ostrel-api/workloads/cgroup_metrics.hpp"
#include "cmd/ostrel-api/workloads/items.hpp"
#include "cmd/ostrel-api/workloads/tool_args.hpp"
#include "platform/http/reply.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::json::Value;

// The body of the 502 reply when the controller list fails; the controller error itself is not put
// in the reply.
constexpr const char* kInternalError = "An internal error occurred. Please try again.";

// Only the exact text "1" turns demo data on; " 1" and "true" leave it off, as the handler tests
// check.
bool demoDataOn(const platform::settings::Source& settings) { return settings.lookup("OSTREL_DEMO_DATA") == "1"; }

// {"result": <items>, "success": true}, with `demo` and `demo_reason` first when given.
Value listReply(Value items, std::optional<std::pair<bool, const char*>> demo = std::nullopt) {
  // Insertion order gives demo, demo_reason, result, success, which is byte order, and the handler
  // tests expect exactly that body.
  Value v = Value::object();
  if (demo) {
    v["demo"] = demo->first;
    v["demo_reason"] = demo->second;
  }
  v["result"] = std::move(items);
  v["success"] = true;
  return v;
}

// The product tool's list when it ran cleanly and printed a JSON array.
std::optional<Value> cliList(const CliRunner& runner, const platform::settings::Source& settings) {
  CliRun run = runJorv(runner, settings, toolargs::jorvList());
  // A run error or blank output counts as no list, and so does a body that is not a JSON array;
  // the handler then falls through to the demo check.
  if (run.error || platform::strfmt::trimSpace(run.out).empty()) return std::nullopt;
  auto items = platform::json::decodeBody(run.out);
  if (!items || !items->is_array()) return std::nullopt;
  // The host memory figures are added to the items in place before they are returned.
  enrichCLIWorkloadMetrics(runner, *items);
  return items;
}

}  // namespace

host::SystemCapabilities hostCapabilities(const ControllerClient& controller, const platform::settings::Source& settings,
                                          const std::filesystem::path& hostRoot) {
  // The toggle gate takes two flags: whether the backend mode is "controller", and whether the
  // controller is configured.
  return host::computeCapabilities(
      settings, hostRoot, {controller.workloadBackendMode() == "controller", controller.controllerConfigured()});
}

bool notFoundForgets(const platform::Context& ctx, const ControllerClient& controller, const Registry& registry,
                     const std::string& id) {
  // With static tokens every 404 forgets. With minted tokens the registry's tenant for id must
  // equal the claim the controller call carries for this request's tenant.
  return !controller.mintsTokens() || registry.tenantOf(id) == controller.claimTenant(tenantFromContext(ctx));
}

ControllerResult<Value> controllerListWorkloads(const platform::Context& ctx, const ControllerClient& controller,
                                                Registry& registry, const std::function<bool()>& toggleable,
                                                std::optional<std::string_view> kind) {
  // The toggleable callback is called on the first item that needs it and its result is reused; a
  // list that adds no items never calls it.
  std::optional<bool> canToggle;
  auto toggle = [&] {
    if (!canToggle) canToggle = toggleable();
    return *canToggle;
  };
  Value items = Value::array();
  for (const std::string& id : registry.snapshotFiltered(kind)) {
    const bool vm = registry.kindOf(id) == kKindVM;
    // A VM id is asked for its live object, and any other kind for its container status.
    auto reply = vm ? controller.controllerVMLive(ctx, id) : controller.controllerContainerStatus(ctx, id);
    if (reply) {
      items.push_back(vm ? vmItemFromLive(id, reply.value, toggle(), registry.registryCreatedAt(id))
                         : workloadItemFromStatus(id, reply.value, toggle(), registry.registryCreatedAt(id)));
    } else if (reply.refused && reply.refused->status == 404) {
      // A 404 adds no item, and the registry entry is removed only when notFoundForgets holds, so
      // another tenant's 404 leaves it in place.
      if (notFoundForgets(ctx, controller, registry, id)) registry.remove(id);
    } else if (reply.refused) {
      // Any other refusal, such as a 409 or 500, keeps the workload in the list as an unknown item
      // with its registry time.
      items.push_back(vm ? unknownVMItem(id, toggle(), registry.registryCreatedAt(id))
                         : unknownWorkloadItem(id, toggle(), registry.registryCreatedAt(id)));
    } else {
      // A reply that is neither a value nor a refusal ends the whole list, and the items gathered
      // so far are dropped. The tests reach this with a "[]" body or a closed connection.
      return ControllerResult<Value>::fail(reply.error);
    }
  }
  return {std::move(items)};
}

void writeBackendUnconfigured(platform::http::ResponseWriter& w) {
  platform::http::writeFailure(w, 503, "WORKLOAD_BACKEND_NOT_CONFIGURED",
                               "workload backend not configured: set JORV_CONTROLLER_URL and JORV_CONTROLLER_TOKEN (or "
                               "JORV_WORKLOAD_BACKEND=cli for single-node dev)");
}

platform::http::Handler handleListWorkloads(ListDeps deps) {
  return [deps = std::move(deps)](platform::http::ResponseWriter& w, platform::http::Request& r) {
    const auto& settings = *deps.settings;
    // In controller mode without configuration, the handler gives the demo rows when demo data is
    // on and the 503 otherwise.
    if (deps.controller.workloadBackendMode() == "controller") {
      if (deps.controller.controllerConfigured()) {
        auto items = controllerListWorkloads(r.ctx, deps.controller, deps.registry, [&] {
          return hostCapabilities(deps.controller, settings, deps.hostRoot).toggleable;
        });
        // Only the generic message is sent, whatever the controller error was.
        if (!items) return platform::http::writeFailure(w, 502, "CONTROLLER_UNREACHABLE", kInternalError);
        // sortKeys puts each item's keys in byte order, so cpu_usage comes before id.
        platform::json::sortKeys(items.value);
        return platform::http::writeJSON(w, 200, listReply(std::move(items.value)));
      }
      if (!demoDataOn(settings)) return writeBackendUnconfigured(w);
    } else if (auto items = cliList(deps.runner, settings)) {
      platform::json::sortKeys(*items);
      return platform::http::writeJSON(w, 200, listReply(std::move(*items)));
    }
    // This is reached from an unconfigured controller mode with demo on, or from command-line mode
    // when the tool gave no list.
    if (demoDataOn(settings)) {
      Value rows = demoWorkloadRows(std::chrono::system_clock::now());
      platform::json::sortKeys(rows);
      return platform::http::writeJSON(
          w, 200, listReply(std::move(rows), std::pair{true, "OSTREL_DEMO_DATA=1: synthetic showcase workloads, not real"}));
    }
    // The last resort is a 200 with an empty list and demo false, and demo_reason tells the client
    // why there are no rows.
    platform::http::writeJSON(w, 200, listReply(Value::array(), std::pair{false, "no workload backend reachable; live data only"}));
  };
}

}  // namespace ostrel::app::workloads
