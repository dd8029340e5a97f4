// The AI-action audit emitter of the MCP server: the state-changing tools
// hand it one record per call, and one sender thread signs each record as an
// "ai-action-v1" envelope and posts it to the audit ledger ("<url>/v1/attest",
// and with dual write also the older tool-invoked envelope to
// "<url>/v1/attestations"). A tool call never waits for the ledger: emit()
// is a non-blocking hand-over into a queue of kQueueCapacity records, and a
// full queue drops the record with a warning. Every failure is logged and the
// record dropped (fail-open); nothing is retried.
//
// Records are stamped when emit() queues them (started_at, invoked_at and the
// subject digest's time), so a backlog never shifts them. shutdown() closes
// the queue and lets the sender drain it for a bounded time, so records
// queued when the process ends still reach the ledger.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pkg/aicompliance/signer.hpp"
#include "pkg/mcpserver/actor.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/log/log.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::mcpserver {

// The emitter's settings, read once at start-up.
struct EmitterSettings {
  std::string url;         // JORV_OSTREL_TL_URL, untrimmed; empty: no emission
  std::string token;       // JORV_OSTREL_TL_TOKEN, untrimmed
  std::string signingKey;  // JORV_OSTREL_TL_SIGNING_KEY, untrimmed: a PEM file path
  bool dualWrite = false;  // JORV_OSTREL_TL_DUAL_WRITE lower-cased, untrimmed, is "1", "yes" or "true"
  std::string hostname;    // the node id; empty: "jorv-ostrel-unknown"
  std::chrono::milliseconds timeout{10000};  // per ledger exchange

  // The variables above from `source`, and this machine's host name.
  static EmitterSettings read(const platform::settings::Source& source);
};

// One state-changing tool call, as queued.
struct EmitRecord {
  std::string tool;
  std::string workload;  // may be empty
  Actor actor;
  std::optional<std::string> error;  // the tool's failure
  std::chrono::system_clock::time_point at;  // when emit() queued it
};

// The predicate type of the older tool-invoked envelope.
inline constexpr std::string_view kToolInvokedPredicateType =
    "https://attest.brennock.example/jorvostrel/mcp/tool-invoked/v1";

class Emitter {
 public:
  static constexpr std::size_t kQueueCapacity = 256;

  // Without a URL: a no-op emitter (logged), no thread. Otherwise loads the
  // signing key (or makes an ephemeral one, logged) and starts the sender.
  // Fails only when no ephemeral key can be generated.
  static platform::Result<std::unique_ptr<Emitter>> New(platform::log::Logger logger, const EmitterSettings& settings);
  ~Emitter();  // shutdown(0)
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  bool enabled() const { return enabled_; }

  // Queues one record without waiting; never fails the caller.
  void emit(std::string tool, std::string workload, Actor actor, std::optional<std::string> error);

  // Closes the queue and waits up to `drain` for the sender to send what is
  // queued; then stops it (a post in flight is cut off). Later emits are
  // dropped. Safe to call more than once and from any thread.
  void shutdown(std::chrono::milliseconds drain);

  // The ai-action-v1 envelope of `rec` as compact JSON, and the older
  // tool-invoked envelope (exposed for tests and the benchmark).
  platform::Result<std::string> aiActionEnvelope(const EmitRecord& rec) const;
  platform::Result<std::string> toolInvokedEnvelope(const EmitRecord& rec) const;

  const aicompliance::Signer* signer() const { return signer_ ? &*signer_ : nullptr; }

 private:
  explicit Emitter(platform::log::Logger logger) : logger_(std::move(logger)) {}
  void run();
  platform::Error send(const std::string& path, std::string body, const char* what) const;

  platform::log::Logger logger_;
  std::string url_;
  std::string token_;
  std::string nodeID_;
  bool enabled_ = false;
  bool dualWrite_ = false;
  std::optional<aicompliance::Signer> signer_;
  platform::httpclient::Client http_;
  std::chrono::milliseconds timeout_{10000};
  platform::Context stop_ = platform::Context::background().withCancel();  // cuts off a post in flight

  std::mutex mu_;
  std::condition_variable cv_;  // a record queued, the queue closed or drained
  std::deque<EmitRecord> queue_;
  bool closed_ = false;
  bool busy_ = false;  // the sender holds a record
  std::mutex joinMu_;  // one caller of shutdown() joins the sender
  std::thread sender_;
};

}  // namespace ostrel::mcpserver
