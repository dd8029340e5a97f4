// The ten operations on one container workload, /workload/{id}/...:
//
//   route                  controller backend (proxied)                 command-line backend
//   POST   .../start       POST   /controller/v1/containers/{id}/actions   jorv start {id}
//   POST   .../stop        POST   .../actions {"action":"stop"}           jorv stop {id}
//   POST   .../restart     POST   .../actions {"action":"restart"}        jorv restart {id}
//   DELETE /workload/{id}  DELETE /controller/v1/containers/{id}          jorv destroy {id}
//   GET    .../logs        GET    .../logs[?tail=<escaped>]               (controller)
//   POST   .../exec        POST   .../exec, the caller's body (64 KiB)    (controller)
//   POST   .../freeze      POST   .../freeze                              jorv freeze {id}
//   POST   .../thaw        POST   .../thaw                                jorv thaw {id}
//   GET    .../status      GET    .../status when configured              systemctl show (host status)
//   GET    .../console     GET    .../console                             (controller)
//
// An id outside the workload name pattern gets 400 with the bare record
// {"code":"INVALID_ID","message":"invalid workload id"} and no content type
// of the handler's, before any backend call. A tool failure is 502
// CLI_ACTION_FAILED "jorv <verb> <id> failed: <stderr trimmed>".
//
// Delete forgets the workload only when it is gone: after a 2xx, a
// controller 404 that notFoundForgets accepts, or a clean tool run. A delete
// that failed keeps the entry (it lists as "unknown" until a list sees a 404).
#pragma once

#include <cstddef>
#include <memory>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "cmd/ostrel-api/workloads/registry.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::workloads {

// The most bytes of an exec body forwarded to the controller.
inline constexpr std::size_t MaxExecBody = 65536;

struct OperationDeps {
  const ControllerClient& controller;
  Registry& registry;
  const CliRunner& runner;
  std::shared_ptr<const platform::settings::Source> settings;
};

platform::http::Handler handleWorkloadStart(OperationDeps deps);
platform::http::Handler handleWorkloadStop(OperationDeps deps);
platform::http::Handler handleWorkloadRestart(OperationDeps deps);
platform::http::Handler handleWorkloadDelete(OperationDeps deps);
platform::http::Handler handleWorkloadLogs(OperationDeps deps);
platform::http::Handler handleWorkloadExec(OperationDeps deps);
platform::http::Handler handleWorkloadFreeze(OperationDeps deps);
platform::http::Handler handleWorkloadThaw(OperationDeps deps);
platform::http::Handler handleWorkloadStatus(OperationDeps deps);
platform::http::Handler handleWorkloadConsole(OperationDeps deps);

}  // namespace ostrel::app::workloads
