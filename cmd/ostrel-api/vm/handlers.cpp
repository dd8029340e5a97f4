/*
 * Provides the HTTP handlers for the VM routes. Each handler captures its VMDeps by value in a
 * lambda. The routes on one VM go through onOneVM, which checks the id, the action and the
 * controller configuration before any controller call. Deploy decodes the body and hands it to
 * deployVM, which runs every check first, then the controller create, and only after that succeeds
 * registers the VM and leaves a ledger record. Snapshot, delete and power actions likewise record
 * only after the controller accepted them, and delete drops the registry entry only then.
 */
#include "cmd/ostrel-api/vm/handlers.hpp"

#include <cstdint>

#include "cmd/ostrel-api/vm/calls.hpp"
#include "cmd/ostrel-api/workloads/vm_request.hpp"
#include "cmd/ostrel-api/workloads/corvel_deploy.hpp"
#include "cmd/ostrel-api/workloads/items.hpp"
#include "cmd/ostrel-api/workloads/list.hpp"
#include "cmd/ostrel-api/workloads/names.hpp"
#include "cmd/ostrel-api/workloads/ports.hpp"
#include "platform/http/reply.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::vm {
namespace {

using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::json::Value;
using workloads::MaxSnapshotBody;
using workloads::MaxVMDeployBody;
using workloads::VMDeployRequest;

// Recomputed on every call, never cached. deployVM calls it once for the capability gate and again
// for the reply's toggleable flag.
host::SystemCapabilities capabilities(const VMDeps& d) {
  return workloads::hostCapabilities(d.controller, *d.settings, d.hostRoot);
}

// The caller has already set the content type; this only writes status 200 and the encoded value.
void writeOK(ResponseWriter& w, const Value& v) {
  w.writeHeader(200);
  w.write(platform::json::encode(v));
}

// Resources are sent only if at least one value is positive; non-positive values count as unset.
// For example, vcpu 2 and memoryMB 2048 give cpu "2" and memory "2048Mi", while vcpu 0 and
// memoryMB 0 give no resources member.
std::optional<workloads::ControllerResources> vmResourcesFromRequest(const VMDeployRequest& req) {
  if (req.vcpu <= 0 && req.memoryMB <= 0) return std::nullopt;
  workloads::ControllerResources r;
  if (req.vcpu > 0) r.cpu = std::to_string(req.vcpu);
  if (req.memoryMB > 0) r.memory = std::to_string(req.memoryMB) + "Mi";
  return r;
}

// Maps the flat request onto the controller's shape. A disk size adds one "root" disk with boot
// order 1 on the virtio bus. A bridge adds one "eth0" virtio interface.
ControllerVM controllerVMOf(const VMDeployRequest& req) {
  ControllerVM vm{.name = req.name, .image = req.image, .engine = req.engine, .display = req.display};
  vm.resources = vmResourcesFromRequest(req);
  if (!req.diskSize.empty()) vm.disks.push_back({.name = "root", .size = req.diskSize, .bootOrder = 1, .bus = "virtio"});
  if (!req.bridge.empty()) vm.interfaces.push_back({.name = "eth0", .bridge = req.bridge, .model = "virtio"});
  // Ports of 0 or below are dropped silently, so [8080, 0, -1] sends only 8080. The int32 cast
  // follows deployVM's refusal of any port above kMaxPort.
  for (const auto& p : req.ports) {
    if (p.port > 0) vm.ports.push_back({.containerPort = static_cast<std::int32_t>(p.port), .protocol = p.protocol});
  }
  vm.firmware = req.firmware;
  vm.tpm = req.tpm;
  // Whitespace-only user data gives no cloudInit. Otherwise the untrimmed text is sent.
  if (!platform::strfmt::trimSpace(req.cloudInitUserData).empty()) vm.cloudInit = ControllerCloudInit{.userData = req.cloudInitUserData};
  return vm;
}

// The shared start of the routes on one VM: JSON type, id check, an action
// in the set, a configured controller; then `op` with the id.
template <class Op>
Handler onOneVM(VMDeps deps, std::string action, Op op) {
  // The content type is set first, so every failure reply below is also JSON. An empty action
  // (get, console, snapshot, delete) skips the action check. The configured check comes after both
  // input checks, so a bad id gets 400 even with no controller set up.
  return [deps = std::move(deps), action = std::move(action), op = std::move(op)](ResponseWriter& w, Request& r) {
    w.header().set("Content-Type", "application/json");
    const std::string id(r.pathValue("id"));
    // Rejects, for example, "Web", "-w", a 64-character name and "web\n".
    if (!workloads::isValidWorkloadName(id)) return platform::http::writeFailure(w, 400, "INVALID_ID", "invalid VM id");
    if (!action.empty() && !isValidVMAction(action)) {
      return platform::http::writeFailure(w, 400, "INVALID_ACTION", "unsupported VM action");
    }
    if (!deps.controller.controllerConfigured()) return vmNotConfigured(w);
    op(deps, w, r, id);
  };
}

// The record of a change to `id` other than create.
void anchorChange(const VMDeps& d, const Request& r, const std::string& id, std::string action, std::string engine,
                  std::string opId, std::string snapshot = {}) {
  // The tenant comes from settings at each call, not from the request's workspace. The actor comes
  // from clientActor.
  anchorVMAction(d.ledger, {.vmName = id,
                            .action = std::move(action),
                            .engine = std::move(engine),
                            .opId = std::move(opId),
                            .actor = workloads::clientActor(r),
                            .tenant = vmTenant(*d.settings),
                            .snapshot = std::move(snapshot)});
}

}  // namespace

std::string vmTenant(const platform::settings::Source& settings) {
  // Unset gives "ostrel-dev". The deploy test expects it even when the request's workspace is
  // "ws-1".
  return settings.text("JORV_CONTROLLER_PRINCIPAL_TENANT", "ostrel-dev");
}

Handler handleVMDeploy(VMDeps deps) {
  return [deps = std::move(deps)](ResponseWriter& w, Request& r) {
    // The body is capped at MaxVMDeployBody. A failed read becomes an error, so it takes the same
    // INVALID_JSON path as a decode failure.
    auto body = r.readBody(MaxVMDeployBody);
    auto req = body.ok() ? workloads::decodeVMDeployRequest(body.data) : platform::Result<VMDeployRequest>(platform::Error("body"));
    if (!req) {
      // Set only on this path, since deployVM sets the content type itself.
      w.header().set("Content-Type", "application/json");
      return platform::http::writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
    }
    deployVM(deps, w, r, *req);
  };
}

void deployVM(const VMDeps& deps, ResponseWriter& w, Request& r, const VMDeployRequest& req) {
  // Checks run in this order: name, image, engine, ports, backend mode, configuration,
  // capabilities. All come before the controller call, so a refusal sends no controller request
  // and leaves no record.
  w.header().set("Content-Type", "application/json");
  if (req.name.empty()) return platform::http::writeFailure(w, 400, "MISSING_NAME", "VM name is required");
  if (!workloads::isValidWorkloadName(req.name)) {
    return platform::http::writeFailure(w, 400, "INVALID_NAME", "VM name must match [a-z0-9][a-z0-9-]{0,62}");
  }
  if (platform::strfmt::trimSpace(req.image).empty()) {
    return platform::http::writeFailure(w, 400, "MISSING_IMAGE", "VM image reference is required");
  }
  // Exact match, so "QEMU" is refused. An empty engine passes and is reported as "qemu" below.
  if (!req.engine.empty() && req.engine != "qemu" && req.engine != "jorvvmm") {
    return platform::http::writeFailure(w, 400, "INVALID_ENGINE", "engine must be 'qemu' or 'jorvvmm'");
  }
  for (const auto& p : req.ports) {
    // Only the upper bound is refused here. Non-positive ports are dropped in controllerVMOf.
    if (p.port > workloads::kMaxPort) {
      return platform::http::writeFailure(w, 400, workloads::kInvalidPort, workloads::kInvalidPortMessage);
    }
  }
  // The mode must be exactly "controller"; "cli" is refused with 501.
  if (deps.controller.workloadBackendMode() != "controller") {
    return platform::http::writeFailure(w, 501, "VM_REQUIRES_CONTROLLER",
                          "VM workloads require the controller backend (JORV_WORKLOAD_BACKEND=controller)");
  }
  if (!deps.controller.controllerConfigured()) return vmNotConfigured(w);
  if (const auto caps = capabilities(deps); !caps.vmCapable) {
    return platform::http::writeFailure(w, 501, "NODE_NOT_VM_CAPABLE", "this deployment has no usable VM engine (" + caps.reason + ")");
  }
  auto created = controllerCreateVM(r.ctx, deps.controller, controllerVMOf(req));
  // The controller's refusal status is kept, and neither the registry nor the ledger is touched.
  if (!created) return writeVMError(w, "CONTROLLER_CREATE_FAILED", created);

  // An empty engine is not sent to the controller (putText drops it) but is recorded and answered
  // as "qemu".
  const std::string engine = req.engine.empty() ? "qemu" : req.engine;
  // The registry tenant comes from the request's workspace through claimTenant, unlike the ledger
  // tenant. The deploy test sees "ws-1" here.
  deps.registry.addKind(req.name, workloads::kKindVM,
                        deps.controller.claimTenant(workloads::tenantFromContext(r.ctx)));
  // Create is the only record that carries the image.
  anchorVMAction(deps.ledger, {.vmName = req.name,
                               .action = "create",
                               .engine = engine,
                               .image = req.image,
                               .opId = created.value,
                               .actor = workloads::clientActor(r),
                               .tenant = vmTenant(*deps.settings)});
  Value v = Value::object();
  v["success"] = true;
  v["id"] = req.name;
  v["name"] = req.name;
  v["opId"] = created.value;
  v["engine"] = engine;
  v["status"] = "deploying";
  v["mode"] = "vm";
  v["toggleable"] = capabilities(deps).toggleable;
  writeOK(w, v);
}

Handler handleListVMs(VMDeps deps) {
  return [deps = std::move(deps)](ResponseWriter& w, Request& r) {
    w.header().set("Content-Type", "application/json");
    Value v = Value::object();
    v["vms"] = Value::array();
    // Without the controller mode and a configured controller, the reply is 200 with an empty
    // "vms" list and no controller call.
    if (deps.controller.workloadBackendMode() == "controller" && deps.controller.controllerConfigured()) {
      auto items = controllerListVMs(r.ctx, deps.controller, deps.registry,
                                     [&] { return capabilities(deps).toggleable; });
      // No refusal is passed, so a list failure is always 502.
      if (!items) return writeVMError(w, "CONTROLLER_LIST_FAILED", items.error, std::nullopt);
      // Sorted so the items' key order is stable.
      platform::json::sortKeys(items.value);
      v["vms"] = std::move(items.value);
    }
    writeOK(w, v);
  };
}

Handler handleGetVM(VMDeps deps) {
  return onOneVM(std::move(deps), {}, [](const VMDeps& d, ResponseWriter& w, Request& r, const std::string& id) {
    auto live = d.controller.controllerVMLive(r.ctx, id);
    if (!live) return writeVMError(w, "CONTROLLER_GET_FAILED", live);
    // The item combines the controller's live state with the registry's creation time for id.
    Value item = workloads::vmItemFromLive(id, live.value, capabilities(d).toggleable, d.registry.registryCreatedAt(id));
    platform::json::sortKeys(item);
    writeOK(w, item);
  });
}

Handler handleVMConsole(VMDeps deps) {
  return onOneVM(std::move(deps), {}, [](const VMDeps& d, ResponseWriter& w, Request& r, const std::string& id) {
    auto live = d.controller.controllerVMLive(r.ctx, id);
    if (!live) return writeVMError(w, "CONTROLLER_CONSOLE_FAILED", live);
    writeOK(w, workloads::vmConsoleFromLive(live.value));
  });
}

// An empty action is passed to onOneVM, so snapshot is not checked against the action set.
Handler handleVMSnapshot(VMDeps deps) {
  return onOneVM(std::move(deps), {}, [](const VMDeps& d, ResponseWriter& w, Request& r, const std::string& id) {
    std::string name;
    // The body is optional. A failed read, a non-JSON or non-object body, or a name that is not a
    // string leaves the name empty, and the snapshot still goes ahead.
    if (auto body = r.readBody(MaxSnapshotBody); body.ok()) {
      if (auto v = platform::json::decodeBody(body.data); v && v->is_object()) {
        platform::json::ObjectReader rd(*v);
        std::string given;
        if (rd.text("name", given) && rd.ok()) name = std::move(given);
      }
    }
    auto op = controllerVMAction(r.ctx, d.controller, id, "snapshot", name);
    if (!op) return writeVMError(w, "CONTROLLER_SNAPSHOT_FAILED", op);
    // The record's engine field carries the registry kind of id. That is "vm" for a VM deployed
    // here and empty for one the registry does not hold, not the engine chosen at create.
    anchorChange(d, r, id, "snapshot", d.registry.kindOf(id), op.value, name);
    Value v = Value::object();
    v["success"] = true;
    v["id"] = id;
    v["opId"] = op.value;
    v["snapshot"] = name;
    writeOK(w, v);
  });
}

Handler handleDeleteVM(VMDeps deps) {
  return onOneVM(std::move(deps), {}, [](const VMDeps& d, ResponseWriter& w, Request& r, const std::string& id) {
    auto op = controllerDeleteVM(r.ctx, d.controller, id);
    // Returning here keeps the registry entry when the controller delete fails.
    if (!op) return writeVMError(w, "CONTROLLER_DELETE_FAILED", op);
    // The kind is read before remove, so the record still carries it.
    std::string kind = d.registry.kindOf(id);
    d.registry.remove(id);
    anchorChange(d, r, id, "delete", std::move(kind), op.value);
    Value v = Value::object();
    v["success"] = true;
    v["id"] = id;
    v["opId"] = op.value;
    writeOK(w, v);
  });
}

Handler handleVMAction(VMDeps deps, std::string action) {
  // The same action string feeds both the set check in onOneVM and the controller call. A handler
  // built for "reboot" answers 400 INVALID_ACTION at request time.
  return onOneVM(std::move(deps), action, [action](const VMDeps& d, ResponseWriter& w, Request& r, const std::string& id) {
    auto op = controllerVMAction(r.ctx, d.controller, id, action, {});
    if (!op) return writeVMError(w, "CONTROLLER_ACTION_FAILED", op);
    anchorChange(d, r, id, action, d.registry.kindOf(id), op.value);
    Value v = Value::object();
    v["success"] = true;
    v["id"] = id;
    v["action"] = action;
    v["opId"] = op.value;
    writeOK(w, v);
  });
}

}  // namespace ostrel::app::vm
