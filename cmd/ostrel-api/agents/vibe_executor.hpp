// The chat-deploy executor: what a confirmed chat step does on this host.
//
// Design, scaffold and build steps answer with a narrated result and run
// nothing. The others run the container runtime tool `jorvainer` through the
// command-line runner (30 seconds a run):
//   deploy   the action's plan (else the session goal's) deployed as
//            "jorvainer deploy --name <name> --skip-preflight <base>
//            [--env-file <file>]", after the export-control check of the base;
//            the name is the plan's name (blanks to "-", lower case), "-" and
//            five random characters, else "workload-" and eight; the env file
//            ("K=V\n" lines, mode 0600) lives in a fresh "jorv-vibe-*"
//            directory of the temporary directory, removed on every path.
//   observe  "jorvainer status <workload>", its output cut at 240 bytes.
//   manage   the "op" parameter, trimmed and lower-cased: stop, start, restart
//            or destroy run as "jorvainer <op> <workload>"; status or none
//            reads the status; anything else fails the step.
// Failures of the tool show its trimmed standard error to the user, after
// the fixed "An internal error occurred. Please try again.".
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "pkg/exportcontrol/service.hpp"
#include "pkg/express/express.hpp"
#include "pkg/vibe/orchestrator.hpp"

namespace ostrel::app::agents {

inline constexpr std::size_t kStatusResultBytes = 240;

// `n` random characters from a-z0-9.
using RandomID = std::function<std::string(std::size_t n)>;

class ostrelVibeExecutor final : public vibe::Executor {
 public:
  // All references must outlive the executor.
  ostrelVibeExecutor(const workloads::CliRunner& runner, const exportcontrol::Service& exportControl,
                     ostrel::express::Hosting hosting, RandomID randomID);

  platform::Result<vibe::Execution> Execute(const vibe::Session& session, const vibe::Action& action) const override;

 private:
  platform::Result<vibe::Execution> deploy(const vibe::Session& session, const vibe::Action& action) const;
  platform::Result<vibe::Execution> observe(const vibe::Session& session) const;
  platform::Result<vibe::Execution> manage(const vibe::Session& session, const vibe::Action& action) const;
  // The deploy name of a plan called `planName`.
  std::string workloadName(std::string_view planName) const;

  const workloads::CliRunner& runner_;
  const exportcontrol::Service& exportControl_;
  ostrel::express::Hosting hosting_;
  RandomID randomID_;
};

}  // namespace ostrel::app::agents
