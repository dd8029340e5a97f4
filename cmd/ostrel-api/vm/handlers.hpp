// The VM routes. VMs live on the controller only; every route checks its
// input, calls the controller under the request's context (the principal of
// the caller's tenant), keeps the workload registry, and after each change
// that succeeded (create, snapshot, delete, power action) leaves one ledger
// record (ledger_records.hpp) before it answers.
//
//   POST   /vm                     deploy: {success, id, name, opId, engine, status "deploying", mode "vm", toggleable}
//   GET    /vms                    {vms: [...]}, no `success`; an empty list without a configured controller backend
//   GET    /vm/{id}                the VM list item
//   GET    /vm/{id}/console        the console descriptor
//   POST   /vm/{id}/snapshot       {success, id, opId, snapshot}; body {"name":..} optional (16 KiB)
//   DELETE /vm/{id}                {success, id, opId}; the registry keeps the VM when the delete fails
//   POST   /vm/{id}/<action>       start, stop, pause, resume, shutdown: {success, id, action, opId}
//
// Failures are {"success":false,"error":{code,message}} (platform::http::writeFailure): INVALID_JSON,
// MISSING_NAME, INVALID_NAME, MISSING_IMAGE, INVALID_ENGINE (400),
// VM_REQUIRES_CONTROLLER, NODE_NOT_VM_CAPABLE (501), BACKEND_UNCONFIGURED
// (503), INVALID_ID, INVALID_ACTION (400), CONTROLLER_*_FAILED with the
// controller's status (502 when it gave none; the list always 502).
// The tenant written into the records is JORV_CONTROLLER_PRINCIPAL_TENANT
// (else "ostrel-dev"), read at each change; the VM list's 404 rule is
// workloads::notFoundForgets.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/ostrel-api/vm/ledger_records.hpp"
#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "cmd/ostrel-api/workloads/registry.hpp"
#include "cmd/ostrel-api/workloads/vm_request.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::vm {

struct VMDeps {
  const workloads::ControllerClient& controller;
  workloads::Registry& registry;
  const VMLedger* ledger;  // none: no records are sent
  std::shared_ptr<const platform::settings::Source> settings;
  std::filesystem::path hostRoot;
};

// The VM tenant of the ledger records.
std::string vmTenant(const platform::settings::Source& settings);

// POST /vm: reads the body (2 MiB) and decodes it (400 INVALID_JSON), then deployVM.
platform::http::Handler handleVMDeploy(VMDeps deps);
// The deploy of a decoded VM request, from its checks to the reply on `w`;
// reads no body, so a caller in process hands over what it decoded itself.
void deployVM(const VMDeps& deps, platform::http::ResponseWriter& w, platform::http::Request& r,
              const workloads::VMDeployRequest& req);
platform::http::Handler handleListVMs(VMDeps deps);
platform::http::Handler handleGetVM(VMDeps deps);
platform::http::Handler handleVMConsole(VMDeps deps);
platform::http::Handler handleVMSnapshot(VMDeps deps);
platform::http::Handler handleDeleteVM(VMDeps deps);
// The handler of one power action (start, stop, pause, resume, shutdown).
platform::http::Handler handleVMAction(VMDeps deps, std::string action);

}  // namespace ostrel::app::vm
