// The step emitter of the audit ledger: one compliance-label record per
// executed chat-deploy step.
//
// The record: manifest_digest "vibe:<session>:<seq>", producer
// "jorvostrel-vibe", labels "vibe.session_id", "vibe.seq" (an integer),
// "vibe.stage", "vibe.kind", "vibe.workload_id" (always, "" when none) and
// "vibe.mode", and metadata "payload" holding the step document as JSON text
// (session_id, seq, stage, kind, summary, workload_id when set, mode,
// occurred_at). Sessions whose posture asks for rich records (enterprise) add
// the step's result and its irreversible, block_irreversible and
// confirm_per_step flags to the document (also when false), and the labels
// "vibe.posture.block_irreversible", "vibe.posture.confirm_per_step" and
// "vibe.posture.rich_payload" true.
//
// Each record is one SubmitComplianceLabel call under a fresh 10-second
// deadline (not the request's); the ledger's receipt is not read. A failure
// logs "vibe: TL emission failed (non-fatal) session=<id> seq=<n> err=<error>"
// and leaves the step unanchored.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ledger/ledger/client.hpp"
#include "pkg/vibe/orchestrator.hpp"
#include "platform/clock/clock.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::vibe {

inline constexpr std::string_view kStepProducer = "jorvostrel-vibe";
inline constexpr std::chrono::seconds kEmitTimeout{10};

// Where step records go: LEDGER_URL, else TESSARYLEDGER_URL; the key
// LEDGER_API_KEY, else TESSARYLEDGER_API_KEY. Each trimmed; blank is unset.
struct TLSettings {
  std::string url;
  std::string apiKey;
  static TLSettings read(const platform::settings::Source& source);
};

class TLEmitter final : public StepEmitter {
 public:
  // `now` stamps the records' occurred_at; `timeout` bounds each submission.
  explicit TLEmitter(std::shared_ptr<const ledger::Client> client, platform::Clock now = platform::systemClock(),
                     std::chrono::milliseconds timeout = kEmitTimeout);

  Anchor EmitStep(const Session& session, const Step& step) const override;

 private:
  std::shared_ptr<const ledger::Client> client_;
  platform::Clock now_;
  std::chrono::milliseconds timeout_;
};

// An emitter over the ledger's HTTP client, or none when the URL or the key
// is missing.
std::shared_ptr<const TLEmitter> NewTLEmitter(const TLSettings& settings);

}  // namespace ostrel::vibe
