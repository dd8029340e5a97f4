// Test support of the MCP server: stub host programs that record their
// argument vectors and answer from files, and a ledger double with an
// emitter pointed at it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pkg/mcpserver/emitter.hpp"
#include "platform/log/log.hpp"
#include "tests/kit/recording_server.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::mcpserver::testing {

// Collects log lines.
class Lines : public platform::log::Output {
 public:
  void write(std::string_view line) override;
  std::string text() const;
  bool has(std::string_view s) const { return text().find(s) != std::string::npos; }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// A ledger double answering 201 at /v1/attest and /v1/attestations, and
// an emitter that sends to it.
struct Ledger {
  Ledger();
  std::unique_ptr<Emitter> emitter(EmitterSettings settings = {});
  // The envelopes received at `path` once the emitter drained.
  std::vector<platform::json::Value> bodies(std::string_view path = "/v1/attest") const;

  tests::kit::RecordingServer server;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
};

}  // namespace ostrel::mcpserver::testing
