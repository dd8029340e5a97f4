/*
 * Returns a lambda that the poller calls on each poll; it captures runner and settings by
 * reference, which is why both must outlive it.
 */
#include "cmd/ostrel-api/monitoring/tsdb_source.hpp"

namespace ostrel::app::monitoring {

tsdb::FetchFn jorvListFetch(const workloads::CliRunner& runner, const platform::settings::Source& settings) {
  return [&runner, &settings]() -> platform::Result<std::vector<tsdb::WorkloadSnapshot>> {
    workloads::CliRun run = workloads::runJorv(runner, settings, {"list", "-o", "json"});
    if (run.error) {
      // run.error is kept as the cause, so callers can still test its kind, such as the
      // cancellation that a killed run reports.
      return platform::Error::withCause("exec jorv: " + run.error.message() + " (stderr: " + run.err + ")", run.error);
    }
    return tsdb::parseWorkloadList(run.out);
  };
}

}  // namespace ostrel::app::monitoring
