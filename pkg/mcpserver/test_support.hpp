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
#include "tests/kit/scoped_env.hpp"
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

// Scripts "jorv", "jorvainer" and "journalctl" first on PATH. Each call
// appends its program name and arguments to the call log and copies the
// file given after "--manifest"; then, for the key "<program>-<first
// argument>", it sleeps, prints and exits as the files <key>.sleep, .out,
// .err and .exit say (exit 0 and no output by default).
class StubPrograms {
 public:
  StubPrograms();
  // Sets what `key` ("jorv-create", "journalctl--u") does.
  void answer(const std::string& key, const std::string& out, const std::string& err = "", int exitCode = 0);
  void sleepFor(const std::string& key, int seconds);
  // Every call so far: program name, then its arguments.
  std::vector<std::vector<std::string>> calls() const;
  std::string manifestCopy() const { return dir_.read("manifest.copy"); }
  std::string manifestDir() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  tests::kit::TempDir dir_{"mcp-stubs"};
  std::unique_ptr<tests::kit::ScopedEnv> path_;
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
