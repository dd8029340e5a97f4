/*
 * Builds the controller's VirtualMachine document from a ControllerVM and wraps the VM create,
 * action and delete calls, each turning the controller's reply into an operation id through
 * operationID. toJson leaves out every empty string, zero boot order, absent optional and empty
 * list, so only set fields reach the controller. Listing is handed to the shared workload lister
 * with the VM kind. The two reply helpers log the real cause but send callers only a fixed
 * message, with the controller's status when it refused and 502 otherwise.
 */
#include "cmd/ostrel-api/vm/calls.hpp"

#include <array>

#include "cmd/ostrel-api/workloads/list.hpp"
#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app::vm {
namespace {

using platform::json::Value;

// The closed set isValidVMAction checks, matched exactly and case-sensitively, so "Start" or
// "reboot" is refused.
constexpr std::array<std::string_view, 6> kVMActions = {"start", "stop", "pause", "resume", "shutdown", "snapshot"};

// An empty value leaves the key out instead of writing "". For example, a VM with no engine gets
// no "engine" member, and a minimal deploy sends a spec of only {"image":...}.
void putText(Value& obj, const char* key, const std::string& value) {
  if (!value.empty()) obj[key] = value;
}

using workloads::operationID;

}  // namespace

// Keys are written in insertion order, and the deploy test compares the sent body byte for byte
// against this order: apiVersion, kind, metadata, spec; inside spec image, engine, display,
// resources, ports, disks, network, firmware, tpm, cloudInit.
Value toJson(const ControllerVM& vm) {
  Value spec = Value::object();
  // Image is the one spec member always written, and it is sent as given, untrimmed; the handler
  // only checks that its trimmed form is non-empty.
  spec["image"] = vm.image;
  putText(spec, "engine", vm.engine);
  putText(spec, "display", vm.display);
  if (vm.resources) spec["resources"] = workloads::toJson(*vm.resources);
  if (!vm.ports.empty()) spec["ports"] = workloads::toJson(vm.ports);
  if (!vm.disks.empty()) {
    Value disks = Value::array();
    for (const auto& d : vm.disks) {
      Value e = Value::object();
      e["name"] = d.name;
      putText(e, "size", d.size);
      putText(e, "storageClass", d.storageClass);
      // A boot order of 0 means unset and is omitted.
      if (d.bootOrder != 0) e["bootOrder"] = d.bootOrder;
      putText(e, "cache", d.cache);
      putText(e, "bus", d.bus);
      disks.push_back(std::move(e));
    }
    spec["disks"] = std::move(disks);
  }
  if (!vm.interfaces.empty()) {
    Value list = Value::array();
    for (const auto& i : vm.interfaces) {
      Value e = Value::object();
      putText(e, "name", i.name);
      putText(e, "bridge", i.bridge);
      putText(e, "macAddress", i.macAddress);
      putText(e, "model", i.model);
      list.push_back(std::move(e));
    }
    // Interfaces are nested as network.interfaces.
    spec["network"] = Value::object();
    spec["network"]["interfaces"] = std::move(list);
  }
  putText(spec, "firmware", vm.firmware);
  // A false tpm is omitted, not written as false.
  if (vm.tpm) spec["tpm"] = true;
  // A present cloudInit is written even when both of its strings are empty; it then appears as {}.
  if (vm.cloudInit) {
    Value c = Value::object();
    putText(c, "userData", vm.cloudInit->userData);
    putText(c, "networkData", vm.cloudInit->networkData);
    spec["cloudInit"] = std::move(c);
  }
  Value out = Value::object();
  out["apiVersion"] = std::string(workloads::kControllerAPIVersion);
  out["kind"] = "VirtualMachine";
  out["metadata"] = Value::object();
  out["metadata"]["name"] = vm.name;
  out["spec"] = std::move(spec);
  return out;
}

bool isValidVMAction(std::string_view action) {
  for (std::string_view a : kVMActions) {
    if (a == action) return true;
  }
  return false;
}

// The body is the encoded toJson document. A controller failure passes through operationID to the
// caller with its refusal, if any.
ControllerResult<std::string> controllerCreateVM(const platform::Context& ctx, const ControllerClient& controller,
                                                 const ControllerVM& vm) {
  std::string body;
  platform::json::appendTo(body, toJson(vm));
  return operationID(controller.controllerDo(ctx, "POST", "/controller/v1/vms", std::move(body)));
}

// id goes into the path unescaped. The handlers reach this only after isValidWorkloadName accepted
// it. An empty name gives {"action":"snapshot"}, and "nightly" gives
// {"action":"snapshot","name":"nightly"}.
ControllerResult<std::string> controllerVMAction(const platform::Context& ctx, const ControllerClient& controller,
                                                 std::string_view id, std::string_view action, std::string_view name) {
  Value req = Value::object();
  req["action"] = action;
  if (!name.empty()) req["name"] = name;
  std::string body;
  platform::json::appendTo(body, req);
  return operationID(
      controller.controllerDo(ctx, "POST", "/controller/v1/vms/" + std::string(id) + "/actions", std::move(body)));
}

ControllerResult<std::string> controllerDeleteVM(const platform::Context& ctx, const ControllerClient& controller,
                                                 std::string_view id) {
  return operationID(controller.controllerDo(ctx, "DELETE", "/controller/v1/vms/" + std::string(id)));
}

// The VM kind limits the shared lister to registry entries recorded as VMs. toggleable is passed
// through as a callback.
ControllerResult<Value> controllerListVMs(const platform::Context& ctx, const ControllerClient& controller,
                                          workloads::Registry& registry, const std::function<bool()>& toggleable) {
  return workloads::controllerListWorkloads(ctx, controller, registry, toggleable, workloads::kKindVM);
}

// The log line carries the code and the underlying error, but the reply has only the fixed
// message. A controller 409 is answered 409. A connection closed without an answer has no refusal,
// so it is answered 502.
void writeVMError(platform::http::ResponseWriter& w, std::string_view code, const platform::Error& error,
                  const std::optional<workloads::ControllerError>& refused) {
  platform::log::printf("vm: {}: {}", code, error.message());
  platform::http::writeFailure(w, refused ? refused->status : 502, code, "An internal error occurred. Please try again.");
}

void vmNotConfigured(platform::http::ResponseWriter& w) {
  platform::http::writeFailure(w, 503, "BACKEND_UNCONFIGURED",
                               "controller backend not configured; set JORV_CONTROLLER_URL and "
                               "JORV_CONTROLLER_PRINCIPAL_KEY_FILE (or JORV_CONTROLLER_TOKEN)");
}

}  // namespace ostrel::app::vm
