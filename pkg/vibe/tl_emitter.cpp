/*
 * Turns each executed step into one ledger compliance-label record and reports whether the ledger
 * accepted it. EmitStep stamps the record with the injected clock; stepRecord builds it, adding
 * result, flags and posture labels only under RichTLPayload; the submission runs under its own
 * timeout. NewTLEmitter makes an emitter only when both URL and key are set.
 */
#include "pkg/vibe/tl_emitter.hpp"

#include "ledger/ledger/http_client.hpp"
#include "ledger/ledger/records.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::vibe {

namespace json = platform::json;

namespace {

// A primary value that is blank after trimming, such as "  ", falls through to the alternate name.
std::string firstSet(const platform::settings::Source& source, std::string_view key, std::string_view fallback) {
  std::string v = source.trimmed(key);
  return v.empty() ? source.trimmed(fallback) : v;
}

// The record of `step`, stamped `occurredAt`.
ledger::ComplianceLabelSubmission stepRecord(const Session& session, const Step& step, platform::TimePoint occurredAt) {
  const bool rich = session.posture.RichTLPayload;
  json::Value doc = json::Value::object();
  doc["session_id"] = session.id;
  doc["seq"] = step.seq;
  doc["stage"] = name(step.stage);
  doc["kind"] = name(step.kind);
  doc["summary"] = step.summary;
  // The payload keeps insertion order, so optional members land where they are added: result and
  // workload_id between summary and mode, and the rich flags after occurred_at.
  if (rich && !step.result.empty()) doc["result"] = step.result;
  if (!step.workloadID.empty()) doc["workload_id"] = step.workloadID;
  doc["mode"] = session.mode;
  doc["occurred_at"] = platform::timefmt::formatRFC3339Nano(occurredAt);
  if (rich) {
    doc["irreversible"] = step.irreversible;
    doc["block_irreversible"] = session.posture.BlockIrreversible;
    doc["confirm_per_step"] = session.posture.ConfirmPerStep;
  }

  ledger::ComplianceLabelSubmission record;
  record.manifest_digest = ledgerRef(session.id, step.seq);
  record.producer = kStepProducer;
  // Unlike the payload's workload_id, this label is set even when empty, so every record carries
  // the same six base labels.
  record.labels = {{"vibe.session_id", session.id},     {"vibe.seq", step.seq},
                   {"vibe.stage", name(step.stage)},    {"vibe.kind", name(step.kind)},
                   {"vibe.workload_id", step.workloadID}, {"vibe.mode", session.mode}};
  if (rich) {
    record.labels.emplace("vibe.posture.block_irreversible", session.posture.BlockIrreversible);
    record.labels.emplace("vibe.posture.confirm_per_step", session.posture.ConfirmPerStep);
    record.labels.emplace("vibe.posture.rich_payload", true);
  }
  std::string payload;
  // The tests' expected payloads show that appendTo writes no trailing newline, unlike encode.
  json::appendTo(payload, doc);
  record.metadata.emplace("payload", std::move(payload));
  return record;
}

}  // namespace

TLSettings TLSettings::read(const platform::settings::Source& source) {
  return {firstSet(source, "LEDGER_URL", "TESSARYLEDGER_URL"),
          firstSet(source, "LEDGER_API_KEY", "TESSARYLEDGER_API_KEY")};
}

TLEmitter::TLEmitter(std::shared_ptr<const ledger::Client> client, platform::Clock now,
                     std::chrono::milliseconds timeout)
    : client_(std::move(client)), now_(std::move(now)), timeout_(timeout) {}

std::shared_ptr<const TLEmitter> NewTLEmitter(const TLSettings& settings) {
  if (settings.url.empty() || settings.apiKey.empty()) return nullptr;
  return std::make_shared<const TLEmitter>(ledger::NewHTTPClient(settings.url, settings.apiKey));
}

Anchor TLEmitter::EmitStep(const Session& session, const Step& step) const {
  // The reference is made before any check, so a step that is never sent still gets its ledger
  // reference, just unanchored.
  Anchor anchor{ledgerRef(session.id, step.seq), false};
  if (client_ == nullptr) return anchor;
  const auto record = stepRecord(session, step, now_());
  // The deadline is now plus timeout_ on the background context, so the end of the caller's
  // request cannot cut the submission short.
  auto sent = client_->SubmitComplianceLabel(platform::Context::background().withTimeout(timeout_), record);
  if (!sent) {
    platform::log::printf("vibe: TL emission failed (non-fatal) session={} seq={} err={}", session.id, step.seq,
                          sent.error());
    return anchor;
  }
  anchor.anchored = true;
  return anchor;
}

}  // namespace ostrel::vibe
