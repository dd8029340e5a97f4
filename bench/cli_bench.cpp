// Child processes run per second the way the command-line runner runs one:
// /bin/true from an argument vector under a fresh 30-second context, both
// output streams captured. bench/run times Python's subprocess.run on the
// same program.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/proc/proc.hpp"

namespace {

void BM_RunTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto r = ostrel::platform::proc::run(ostrel::platform::Context::background().withTimeout(std::chrono::seconds(30)),
                                         {"/bin/true"});
    if (!r || r->exitCode != 0) {
      state.SkipWithError("/bin/true failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunTrue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
