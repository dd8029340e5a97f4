/*
 * Builds one compliance-label record per VM change and submits it through a shared ledger client.
 * newVMTLEmitter takes the endpoint and key from settings, and returns no emitter when either is
 * blank. anchorVMAction is the entry point that accepts a missing emitter. emitVMAction stamps the
 * time once and uses it in both the record key and the JSON payload. It submits under its own
 * timeout; a refused submission is logged, and the key is still returned.
 */
#include "cmd/ostrel-api/vm/ledger_records.hpp"

#include "ledger/ledger/http_client.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::app::vm {
namespace {

using platform::json::Value;

// Returns the trimmed value of `name`, else the trimmed fallback. A value of only spaces trims to
// empty and falls through, so LEDGER_URL="  " with the second name set gives the second name's
// value.
std::string firstSet(const platform::settings::Source& settings, std::string_view name, std::string_view fallback) {
  std::string value = settings.trimmed(name);
  return value.empty() ? settings.trimmed(fallback) : value;
}

// The document in its key order, empty members but the name, the action and
// the time left out.
std::string payloadOf(const VMActionDoc& doc, const std::string& occurredAt) {
  Value v = Value::object();
  v["vm_name"] = doc.vmName;
  v["action"] = doc.action;
  // Each field is reached through a pointer rather than copied. An empty field is skipped, so the
  // payload carries only what the caller set, in this fixed order.
  for (const auto& [key, value] : {std::pair{"engine", &doc.engine}, std::pair{"image", &doc.image},
                                   std::pair{"op_id", &doc.opId}, std::pair{"actor", &doc.actor},
                                   std::pair{"tenant", &doc.tenant}, std::pair{"snapshot", &doc.snapshot}}) {
    if (!value->empty()) v[key] = *value;
  }
  v["occurred_at"] = occurredAt;
  std::string out;
  platform::json::appendTo(out, v);
  return out;
}

}  // namespace

VMLedger::VMLedger(std::shared_ptr<const ledger::Client> client, std::chrono::milliseconds timeout, Now now)
    : client_(std::move(client)), timeout_(timeout), now_(std::move(now)) {}

std::string VMLedger::emitVMAction(VMActionDoc doc, bool* sent) const {
  // The time is formatted once so that the key and the payload's occurred_at are the same text.
  const std::string occurredAt = platform::timefmt::formatRFC3339Nano(now_());
  std::string key = "vm:" + doc.vmName + ":" + doc.action + ":" + occurredAt;
  // Reset before submitting, so a failed submission leaves false even when the caller preset true.
  if (sent != nullptr) *sent = false;

  ledger::ComplianceLabelSubmission label;
  label.manifest_digest = key;
  label.source_image = doc.image;
  label.producer = "jorvvisor-vm";
  label.labels["vm.name"] = doc.vmName;
  label.labels["vm.action"] = doc.action;
  label.labels["vm.engine"] = doc.engine;
  label.labels["vm.op_id"] = doc.opId;
  label.labels["vm.actor"] = doc.actor;
  label.labels["vm.tenant"] = doc.tenant;
  label.metadata["payload"] = payloadOf(doc, occurredAt);

  // The deadline comes from a background context and timeout_, so it does not depend on any
  // request that triggered the change.
  auto accepted = client_->SubmitComplianceLabel(platform::Context::background().withTimeout(timeout_), label);
  if (!accepted) {
    platform::log::printf("vm-ledger: TL emission failed (non-fatal) vm={} action={} err={}", doc.vmName, doc.action,
                          accepted.error().message());
    // The key is returned on failure too, so callers get the same value either way and learn the
    // outcome only through `sent`.
    return key;
  }
  if (sent != nullptr) *sent = true;
  return key;
}

std::unique_ptr<const VMLedger> newVMTLEmitter(const platform::settings::Source& settings,
                                               std::chrono::milliseconds timeout) {
  std::string url = firstSet(settings, "LEDGER_URL", "TESSARYLEDGER_URL");
  std::string key = firstSet(settings, "LEDGER_API_KEY", "TESSARYLEDGER_API_KEY");
  // With either setting blank there is no emitter, and anchorVMAction then does nothing.
  if (url.empty() || key.empty()) return nullptr;
  return std::make_unique<const VMLedger>(
      ledger::NewHTTPClient(std::move(url), std::move(key), {ledger::WithTimeout(timeout)}), timeout);
}

void anchorVMAction(const VMLedger* emitter, VMActionDoc doc) {
  // The key and the outcome are discarded here, so a failure shows only in the log.
  if (emitter != nullptr) emitter->emitVMAction(std::move(doc));
}

}  // namespace ostrel::app::vm
