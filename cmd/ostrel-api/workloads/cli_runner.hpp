// Runs local tools (jorv, jorvainer, systemctl) from an argument vector,
// never through a shell, each under a deadline of its own (30 s by default,
// not the request's) below the runner's parent context: a runner built over
// the serving context has its children killed at shutdown. Children inherit
// the server's environment and working directory; output is kept up to the proc caps (4 MiB of standard output,
// 1 MiB of standard error). A run whose standard output was cut is a failed
// run: its output is never decoded.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::workloads {

struct CliRun {
  std::string out;
  std::string err;
  platform::Error error;  // start failure, non-zero exit, kill at the deadline, cut output
};

class CliRunner {
 public:
  explicit CliRunner(std::chrono::milliseconds deadline = std::chrono::seconds(30),
                     platform::Context parent = platform::Context::background())
      : deadline_(deadline), parent_(std::move(parent)) {}

  // `program` with `args`; the process group is killed at the deadline.
  CliRun runCLI(const std::string& program, const std::vector<std::string>& args) const;

 private:
  std::chrono::milliseconds deadline_;
  platform::Context parent_;
};

// The product tool: JORV_CLI trimmed, default "jorv".
std::string jorvCLI(const platform::settings::Source& settings);
// runJorv: the product tool with `args`.
CliRun runJorv(const CliRunner& runner, const platform::settings::Source& settings, const std::vector<std::string>& args);

}  // namespace ostrel::app::workloads
