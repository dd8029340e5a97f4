// The metrics poller's workload source: `jorv list -o json` (JORV_CLI, read at
// each run) through the workloads' tool runner, so the run has its deadline,
// its output caps and the runner's parent context (a shutdown kills it). A
// failed, killed or cut run is "exec jorv: <cause> (stderr: <text>)"; the
// output is read strictly (tsdb::parseWorkloadList).
#pragma once

#include <memory>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "internal/tsdb/poller.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::monitoring {

// `runner` and `settings` must outlive the returned function.
tsdb::FetchFn jorvListFetch(const workloads::CliRunner& runner, const platform::settings::Source& settings);

}  // namespace ostrel::app::monitoring
