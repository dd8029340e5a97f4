// Opening a NaCl sealed secret of 1 KiB (X25519, SHA-256, XChaCha20-Poly1305)
// through the provider, in sealed bytes per second.
//
//   nacl_bench                      runs the benchmark (Google Benchmark flags apply)
//   nacl_bench --dump=DIR           writes DIR/1KiB.sealed and the private key as
//                                   DIR/private.hex, then exits, so a peer can
//                                   time opening the same kind of message
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_main.hpp"
#include "sdk/encryption/nacl_provider.hpp"

namespace {

using ostrel::platform::Context;
using ostrel::sdk::encryption::Keypair;
using ostrel::sdk::encryption::NaClProvider;

struct Sealed {
  Keypair keys;
  std::string message;
};

// A fresh key pair and a 1 KiB plaintext sealed to it.
Sealed seal() {
  const NaClProvider nacl;
  auto keys = nacl.GenerateKeypair(Context::background());
  auto message = nacl.Encrypt(Context::background(), std::string(1024, 's'), keys->publicKey);
  return Sealed{std::move(*keys), std::move(*message)};
}

void BM_NaClOpen(benchmark::State& state) {
  const NaClProvider nacl;
  const Sealed sealed = seal();
  for (auto _ : state) {
    auto plain = nacl.Decrypt(Context::background(), sealed.message, sealed.keys.privateKey);
    if (!plain) {
      state.SkipWithError(plain.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sealed.message.size()));
}
BENCHMARK(BM_NaClOpen)->Name("NaClOpen/1KiB");

int dump(std::string_view dir) {
  const Sealed sealed = seal();
  std::ofstream(std::string(dir) + "/1KiB.sealed", std::ios::binary) << sealed.message;
  std::ofstream key(std::string(dir) + "/private.hex", std::ios::binary);
  key << sealed.keys.privateKey;
  if (!key.flush()) {
    std::cerr << "nacl_bench: cannot write to " << dir << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto dir = ostrel::bench::takeFlag(argc, argv, "dump")) return dump(*dir);
  return ostrel::bench::runBenchmarks(argc, argv);
}
