// Throughput of CanonicalizeObject on generated ledger-like documents of about
// 1 KB, 100 KB and 10 MB (bytes of input per second).
//
//   canon_bench                      runs the benchmarks (Google Benchmark flags apply)
//   canon_bench --dump=DIR           writes the documents as DIR/<size>.json and exits,
//                                    so a peer can be timed on the very same bytes
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_main.hpp"
#include "ledger/canon/canon.hpp"

namespace {

// A small deterministic generator (xorshift), so every run measures the same bytes.
class Rng {
 public:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

void appendHex(std::string& out, Rng& rng, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < digits; ++i) out += kHex[rng.below(16)];
}

// Texts with what the canonical form must handle: escapes, control
// characters, non-ASCII letters and a character outside the BMP.
constexpr std::string_view kTexts[] = {
    R"("plain ascii text")",
    R"("caf\u00e9 \u2013 na\u00efve")",
    "\"\xe6\xb8\xac\xe8\xa9\xa6 \xf0\x9f\x9a\x80 raw utf-8\"",
    R"("quote \" backslash \\ tab \t newline \n")",
    R"("control \u0001 \u001f slash \/")",
};

// Numbers in integer, fraction and exponent forms, all below 2^53 in magnitude.
void appendNumber(std::string& out, Rng& rng) {
  switch (rng.below(5)) {
    case 0: out += std::to_string(rng.below(1'000'000)); break;
    case 1: out += "-" + std::to_string(rng.below(100'000)); break;
    case 2: out += std::to_string(rng.below(1000)) + "." + std::to_string(rng.below(100000)); break;
    case 3: out += std::to_string(1 + rng.below(9)) + "e" + std::to_string(rng.below(30)); break;
    default: out += "1.5e-" + std::to_string(1 + rng.below(9)); break;
  }
}

// One record, keys deliberately out of order.
void appendRecord(std::string& out, Rng& rng, std::uint64_t n) {
  out += R"({"name":"workload-)" + std::to_string(n) + R"(","digest":"sha256:)";
  appendHex(out, rng, 64);
  out += R"(","size":)";
  appendNumber(out, rng);
  out += R"(,"created_at":"2026-03-07T12:34:56Z","labels":{"tier":"gold","note":)";
  out += kTexts[rng.below(std::size(kTexts))];
  out += R"(,"Region":"eu-west-1","a":)";
  appendNumber(out, rng);
  out += R"(},"flags":[true,false,null],"layers":[)";
  for (std::uint64_t i = 0, layers = 1 + rng.below(3); i < layers; ++i) {
    if (i) out += ',';
    out += R"({"size":)";
    appendNumber(out, rng);
    out += R"(,"digest":"sha256:)";
    appendHex(out, rng, 64);
    out += R"("})";
  }
  out += R"(],"ratio":)";
  appendNumber(out, rng);
  out += '}';
}

// An object of about `bytes` bytes: a header and an array of records.
std::string document(std::size_t bytes) {
  Rng rng;
  std::string out = R"({"version":1,"kind":"bench","records":[)";
  for (std::uint64_t n = 0; out.size() + 2 < bytes; ++n) {
    if (n) out += ',';
    appendRecord(out, rng, n);
  }
  out += "]}";
  return out;
}

struct Size {
  const char* name;
  std::size_t bytes;
};
constexpr Size kSizes[] = {{"1KB", 1 << 10}, {"100KB", 100 << 10}, {"10MB", 10 << 20}};

void BM_CanonicalizeObject(benchmark::State& state, const std::string* doc) {
  for (auto _ : state) {
    auto canonical = ostrel::ledger::canon::CanonicalizeObject(*doc);
    if (!canonical.ok()) {
      state.SkipWithError(canonical.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(canonical.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc->size()));
}

int dump(std::string_view dir) {
  for (const auto& size : kSizes) {
    const std::string path = std::string(dir) + "/" + size.name + ".json";
    std::ofstream out(path, std::ios::binary);
    out << document(size.bytes);
    if (!out.flush()) {
      std::cerr << "canon_bench: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto dir = ostrel::bench::takeFlag(argc, argv, "dump")) return dump(*dir);

  static std::vector<std::string> docs;
  docs.reserve(std::size(kSizes));
  for (const auto& size : kSizes) {
    docs.push_back(document(size.bytes));
    benchmark::RegisterBenchmark((std::string("CanonicalizeObject/") + size.name).c_str(), BM_CanonicalizeObject,
                                 &docs.back());
  }
  return ostrel::bench::runBenchmarks(argc, argv);
}
