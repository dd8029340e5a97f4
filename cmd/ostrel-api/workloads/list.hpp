// The workload list, GET /workloads: in controller mode every registered
// workload asked of the controller one after another; in command-line mode
// the product tool's `list -o json`, enriched with host memory figures;
// otherwise the demonstration rows (OSTREL_DEMO_DATA exactly "1") or an
// empty list with its reason. Items are written with their keys in byte order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "cmd/ostrel-api/host/capabilities.hpp"
#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "cmd/ostrel-api/workloads/registry.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::workloads {

// The host's capabilities with the toggle gate of `controller`'s settings.
host::SystemCapabilities hostCapabilities(const ControllerClient& controller, const platform::settings::Source& settings,
                                          const std::filesystem::path& hostRoot);

// Whether a controller 404 for `id`, asked with the tenant of `ctx`, means
// the workload is gone: always in static-token mode; with minted tokens only
// when the call's tenant claim is the one `id` was deployed under (another
// tenant's 404 says nothing about it).
bool notFoundForgets(const platform::Context& ctx, const ControllerClient& controller, const Registry& registry,
                     const std::string& id);

// The items of the registry's workloads, oldest first, for the tenant of
// `ctx`. A controller 404 drops the item, and forgets the workload when
// notFoundForgets says so. Another refusal gives the unknown item; any other
// failure ends the list with that error.
// With `kind`, only the workloads of that kind (the VM list).
ControllerResult<platform::json::Value> controllerListWorkloads(const platform::Context& ctx,
                                                               const ControllerClient& controller, Registry& registry,
                                                               const std::function<bool()>& toggleable,
                                                               std::optional<std::string_view> kind = std::nullopt);

// The 503 reply of a controller backend without a URL or principal.
void writeBackendUnconfigured(platform::http::ResponseWriter& w);

struct ListDeps {
  const ControllerClient& controller;
  Registry& registry;
  const CliRunner& runner;
  std::shared_ptr<const platform::settings::Source> settings;
  std::filesystem::path hostRoot;
};
platform::http::Handler handleListWorkloads(ListDeps deps);

}  // namespace ostrel::app::workloads
