/*
 * Runs jorvListFetch against stub programs. The first test reuses one fetch function and changes
 * the stub's answer before each call, covering a good list, a nonzero exit and garbled output; the
 * second cancels the runner's parent context from another thread while the stub sleeps.
 */
#include "cmd/ostrel-api/monitoring/tsdb_source.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/proc/proc.hpp"
#include "tests/kit/stub_programs.hpp"

namespace ostrel::app::monitoring {
namespace {

using namespace std::chrono_literals;

TEST(JorvListFetch, RunsTheToolAndReadsItsListStrictly) {
  tests::kit::StubPrograms stubs;
  const platform::settings::Values settings{{"JORV_CLI", "  "}};  // blanks: the default "jorv"
  workloads::CliRunner runner(10s);
  auto fetch = jorvListFetch(runner, settings);

  stubs.answer("jorv-list", R"([{"id":"w1","name":"web","status":"running","memory_usage":5}])");
  auto ok = fetch();
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].MemoryUsage, 5);
  // The last recorded call shows the exact argument vector the fetch passed to the tool.
  EXPECT_EQ(stubs.calls().back(), (std::vector<std::string>{"jorv", "list", "-o", "json"}));

  stubs.answer("jorv-list", "", "no daemon\n", 1);
  auto failed = fetch();
  ASSERT_FALSE(failed.ok());
  // The message layout is exec jorv: <cause> (stderr: <text>), with stderr kept verbatim, trailing
  // newline included.
  EXPECT_EQ(failed.error().message(), "exec jorv: exit status 1 (stderr: no daemon\n)");

  stubs.answer("jorv-list", "not json");
  auto garbled = fetch();
  ASSERT_FALSE(garbled.ok());
  // rfind at position 0 can only match at the start, so this is a prefix check on the parse error.
  EXPECT_EQ(garbled.error().message().rfind("parse json: ", 0), 0u);
}

TEST(JorvListFetch, AHungToolIsKilledWhenTheParentContextEnds) {
  tests::kit::StubPrograms stubs;
  stubs.sleepFor("jorv-list", 30);
  const platform::settings::Values settings;
  const platform::Context serving = platform::Context::background().withCancel();
  workloads::CliRunner runner(30s, serving);
  auto fetch = jorvListFetch(runner, settings);
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    serving.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch();
  canceller.join();
  // The runner's own 30-second deadline cannot end the run in under 10 seconds, so finishing
  // within this bound shows that the cancel killed it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("exec jorv: signal: killed", 0), 0u) << r.error().message();
  // The cancellation survives as the error's cause.
  EXPECT_TRUE(r.error().is(platform::proc::kCanceled));
}

}  // namespace
}  // namespace ostrel::app::monitoring
