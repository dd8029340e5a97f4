// The VM side of the controller client: create, action and delete on
// /controller/v1/vms, the list of the VMs this process deployed, the console
// descriptor, and the two error replies every VM route shares. Every call
// goes through controllerDo under the request's context, so it carries the
// principal of the caller's tenant and a refusal keeps the controller's status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "cmd/ostrel-api/workloads/registry.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::vm {

using workloads::ControllerClient;
using workloads::ControllerResult;

struct ControllerDisk {
  std::string name;
  std::string size{};
  std::string storageClass{};
  int bootOrder = 0;
  std::string cache{};
  std::string bus{};
};
struct ControllerNetworkInterface {
  std::string name{};
  std::string bridge{};
  std::string macAddress{};
  std::string model{};
};
struct ControllerCloudInit {
  std::string userData{};
  std::string networkData{};
};
// The VM object of a create. Written as apiVersion, kind "VirtualMachine",
// metadata {name}, spec {image, engine, display, resources, ports, disks,
// network {interfaces}, firmware, tpm, cloudInit}, empty members left out
// (image always present).
struct ControllerVM {
  std::string name;
  std::string image;
  std::string engine{};
  std::string display{};
  std::optional<workloads::ControllerResources> resources{};
  std::vector<workloads::ControllerPort> ports{};
  std::vector<ControllerDisk> disks{};
  std::vector<ControllerNetworkInterface> interfaces{};  // none: no network member
  std::string firmware{};
  bool tpm = false;
  std::optional<ControllerCloudInit> cloudInit{};
};
platform::json::Value toJson(const ControllerVM& vm);

// start, stop, pause, resume, shutdown, snapshot; compared exactly.
bool isValidVMAction(std::string_view action);

// POST /controller/v1/vms; the reply's opId ("" when it has none).
ControllerResult<std::string> controllerCreateVM(const platform::Context& ctx, const ControllerClient& controller,
                                                 const ControllerVM& vm);
// POST /controller/v1/vms/{id}/actions {"action":..[,"name":..]}; the opId.
ControllerResult<std::string> controllerVMAction(const platform::Context& ctx, const ControllerClient& controller,
                                                 std::string_view id, std::string_view action, std::string_view name);
// DELETE /controller/v1/vms/{id}; the opId.
ControllerResult<std::string> controllerDeleteVM(const platform::Context& ctx, const ControllerClient& controller,
                                                 std::string_view id);

// The items of the registry's VMs, oldest first, one controller call each.
// A 404 drops the item, and forgets the VM when notFoundForgets says so; any
// other refusal gives the unknown item; any other failure ends the list.
ControllerResult<platform::json::Value> controllerListVMs(const platform::Context& ctx, const ControllerClient& controller,
                                                          workloads::Registry& registry,
                                                          const std::function<bool()>& toggleable);

// The controller's status for a refusal, else 502; `code` with the fixed
// internal-error message. The caller has set the content type.
void writeVMError(platform::http::ResponseWriter& w, std::string_view code, const platform::Error& error,
                  const std::optional<workloads::ControllerError>& refused);
template <class T>
void writeVMError(platform::http::ResponseWriter& w, std::string_view code, const ControllerResult<T>& failed) {
  writeVMError(w, code, failed.error, failed.refused);
}
// 503 BACKEND_UNCONFIGURED.
void vmNotConfigured(platform::http::ResponseWriter& w);

}  // namespace ostrel::app::vm
