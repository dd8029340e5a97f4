// One MCP audit record made ready to send: the ai-action-v1 predicate, its
// canonical digest, the Ed25519 signature and the envelope, as the emitter's
// sender does for each record. bench/run compares it with the bare Ed25519
// signatures per second of `openssl speed ed25519`.
#include <benchmark/benchmark.h>

#include "pkg/mcpserver/emitter.hpp"

namespace {

using namespace ostrel::mcpserver;

void BM_SignAuditRecord(benchmark::State& state) {
  // A URL makes the emitter sign; nothing is queued, so nothing is sent.
  auto emitter = Emitter::New(ostrel::platform::log::Logger(), {.url = "http://127.0.0.1:9", .hostname = "node-a"});
  if (!emitter) {
    state.SkipWithError("no emitter");
    return;
  }
  Actor actor;
  actor.agent = "claude-code";
  actor.agentVersion = "1.0.0";
  actor.model = "claude-sonnet-4";
  actor.mcpTool = "jorv_deploy";
  actor.principal = {"organization", "ostrel:acme", "Acme"};
  const EmitRecord rec{"jorv_deploy", "web", actor, std::nullopt, std::chrono::system_clock::now()};
  for (auto _ : state) {
    auto envelope = (*emitter)->aiActionEnvelope(rec);
    if (!envelope) {
      state.SkipWithError("envelope failed");
      return;
    }
    benchmark::DoNotOptimize(envelope->data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignAuditRecord);

}  // namespace

BENCHMARK_MAIN();
