// The workspace routes (tier workspace) and the usage summary, under /api/v1:
//   GET /workspace            the caller's workspace ("demo" without one), its
//                             members, manifest count and today's usage
//   GET /workspace/manifests  the caller's converted manifests, oldest first
//   PUT /workspace/settings   renames the caller's workspace (body at most
//                             1 MiB); records a "workspace.settings" event
//   GET /metering/stats       today's usage over every caller
#pragma once

#include <cstddef>

#include "internal/audit/audit.hpp"
#include "internal/metering/metering.hpp"
#include "internal/workspace/workspace.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::frame {

inline constexpr std::size_t MaxSettingsBody = 1 << 20;

platform::http::Handler handleGetWorkspace(workspace::Store& store, const metering::Meter& meter);
platform::http::Handler handleListWorkspaceManifests(const workspace::Store& store);
platform::http::Handler handleUpdateWorkspaceSettings(workspace::Store& store, audit::Logger& auditLog);
platform::http::Handler handleUsageStats(const metering::Meter& meter);

}  // namespace ostrel::app::frame
