/*
 * Checks runCLI through sh: captured streams, exit errors, the output cap, a missing program, and
 * a deadline that kills a whole process group. It also checks how jorvCLI trims and defaults the
 * tool name.
 */
#include "cmd/ostrel-api/workloads/cli_runner.hpp"

#include <gtest/gtest.h>

#include "platform/proc/proc.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;

TEST(CliRunner, OutcomesOfARun) {
  const CliRunner runner(5s);
  struct Case {
    std::vector<std::string> args;  // for sh -c
    std::string out, err, error;
  } cases[] = {
      {{"-c", "printf out; printf err >&2"}, "out", "err", ""},
      {{"-c", "echo boom >&2; exit 3"}, "", "boom\n", "exit status 3"},
      {{"-c", "head -c 5000000 /dev/zero | tr '\\0' x; true"}, std::string(4 << 20, 'x'), "",
       "standard output over the capture limit"},
  };
  // The third case writes 5000000 bytes. The capture stops at 4 << 20 = 4194304 bytes, and the run
  // fails with the cap message although sh exits 0.
  for (const auto& c : cases) {
    CliRun r = runner.runCLI("sh", c.args);
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.error.message(), c.error) << c.args[1];
  }
  // A program that cannot start fails with an exec error that names it.
  EXPECT_TRUE(runner.runCLI("no-such-tool-ostrel", {}).error.message().starts_with("exec: \"no-such-tool-ostrel\""));
}

TEST(CliRunner, TheDeadlineKillsTheWholeProcessGroup) {
  const CliRunner runner(300ms);
  // The grandchild keeps the pipes open; only killing the group ends the run.
  CliRun r = runner.runCLI("sh", {"-c", "sleep 30 & sleep 30; echo never"});
  EXPECT_TRUE(r.error.is(platform::proc::kDeadlineExceeded)) << r.error.message();
  EXPECT_EQ(r.out, "");
}

TEST(JorvCLI, TrimmedWithDefault) {
  EXPECT_EQ(jorvCLI(platform::settings::Values{}), "jorv");
  EXPECT_EQ(jorvCLI(platform::settings::Values{{"JORV_CLI", "  "}}), "jorv");
  EXPECT_EQ(jorvCLI(platform::settings::Values{{"JORV_CLI", " /opt/jorv "}}), "/opt/jorv");
  // With JORV_CLI set to echo, the arguments come back as echo's output, which shows that runJorv
  // passes them in order.
  EXPECT_EQ(runJorv(CliRunner(5s), platform::settings::Values{{"JORV_CLI", "echo"}}, {"list", "-o", "json"}).out,
            "list -o json\n");
}

}  // namespace
}  // namespace ostrel::app::workloads
