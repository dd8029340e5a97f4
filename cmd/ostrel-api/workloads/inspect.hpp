// What the backend knows of one workload: GET /workload/{id}/inspect answers
// the backend's status object, GET /workload/{id}/manifest its `manifest`
// member when it has one (null included), else the status object. Both are
// public routes. The status object comes from the controller in controller
// mode and from `jorv status <id>` in command-line mode; backend detail
// reaches only the log.
#pragma once

#include <memory>
#include <string_view>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::workloads {

inline const platform::Error unconfiguredBackendError("workload backend not configured");

struct InspectDeps {
  const ControllerClient& controller;
  const CliRunner& runner;
  std::shared_ptr<const platform::settings::Source> settings;
};

// The status object of `id` (already checked against the name pattern).
// Fails with unconfiguredBackendError, a controller refusal (status kept),
// or "jorv status failed: <cause> (stderr: <stderr>)". A tool that prints
// something other than an object gives {"raw_output": <trimmed output>}.
ControllerResult<platform::json::Value> inspectWorkloadStatus(const platform::Context& ctx, const InspectDeps& deps,
                                                              std::string_view id);

platform::http::Handler handleInspectWorkload(InspectDeps deps);
platform::http::Handler handleWorkloadManifest(InspectDeps deps);

}  // namespace ostrel::app::workloads
