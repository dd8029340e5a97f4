// The main of a Google Benchmark program that takes one flag of its own,
// "--NAME=VALUE", beside the library's flags.
//
//   int main(int argc, char** argv) {
//     if (auto dir = ostrel::bench::takeFlag(argc, argv, "dump")) return dump(*dir);
//     return ostrel::bench::runBenchmarks(argc, argv);
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::bench {

// Removes every "--<name>=VALUE" from the arguments and returns the last
// VALUE; nothing when the flag was not given.
inline std::optional<std::string> takeFlag(int& argc, char** argv, std::string_view name) {
  const std::string prefix = "--" + std::string(name) + "=";
  std::optional<std::string> value;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0 && arg.starts_with(prefix)) {
      value = std::string(arg.substr(prefix.size()));
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  return value;
}

// Runs the registered benchmarks with the library's flags; 1 for a flag it
// does not know.
inline int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ostrel::bench
