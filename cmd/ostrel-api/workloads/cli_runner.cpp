/*
 * Runs a program with its arguments through the proc layer under the runner's own deadline, below
 * its parent context, and turns every outcome into one CliRun. The product tool's name is read
 * from settings on each call.
 */
#include "cmd/ostrel-api/workloads/cli_runner.hpp"

#include "platform/context/context.hpp"
#include "platform/proc/proc.hpp"

namespace ostrel::app::workloads {

CliRun CliRunner::runCLI(const std::string& program, const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  auto outcome = platform::proc::run(parent_.withTimeout(deadline_), argv);
  // A process that never produced an outcome leaves both out and err empty.
  if (!outcome) return {{}, {}, outcome.error()};
  CliRun r{std::move(outcome->out), std::move(outcome->err), outcome->error()};
  // An earlier error wins. Cut standard output alone turns a clean exit into a failed run.
  if (!r.error && outcome->outTruncated) r.error = platform::Error("standard output over the capture limit");
  return r;
}

std::string jorvCLI(const platform::settings::Source& settings) {
  std::string name = settings.trimmed("JORV_CLI");
  return name.empty() ? "jorv" : name;
}

CliRun runJorv(const CliRunner& runner, const platform::settings::Source& settings, const std::vector<std::string>& args) {
  return runner.runCLI(jorvCLI(settings), args);
}

}  // namespace ostrel::app::workloads
