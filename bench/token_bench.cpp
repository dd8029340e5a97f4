// Controller principal tokens minted per second, the way every controller
// call mints one: read the key file, parse the P-256 key, sign the claims
// with ES256. bench/run times jose (npm) on the same key and claims.
//
//   token_bench --key=FILE [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_main.hpp"
#include "common/identity/token.hpp"

namespace {

std::string keyFile;

void BM_MintES256(benchmark::State& state) {
  const ostrel::identity::JorvClaims claims{.sub = "ostrel-api", .tenant = "acme", .role = {"admin"},
                                            .assurance = {"high"}, .iss = "ostrel-api.local",
                                            .iat = 1700000000, .exp = 1700000060};
  for (auto _ : state) {
    auto key = ostrel::identity::loadControllerSigningKey(keyFile);
    if (!key) {
      state.SkipWithError(key.error().message().c_str());
      return;
    }
    auto token = ostrel::identity::signJorvClaimsES256(*key, "ostrel-api-1", claims);
    benchmark::DoNotOptimize(token);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MintES256);

}  // namespace

int main(int argc, char** argv) {
  keyFile = ostrel::bench::takeFlag(argc, argv, "key").value_or("");
  if (keyFile.empty()) {
    std::fputs("usage: token_bench --key=FILE [benchmark flags]\n", stderr);
    return 2;
  }
  return ostrel::bench::runBenchmarks(argc, argv);
}
