/*
 * Builds the advisor's model card, encodes it as compact JSON and digests those exact bytes. Every
 * value is fixed except the version. encode and Digest share one path, so the digest served with
 * the card always matches the bytes encode produces. Any edit to a string, a list entry or the
 * visit order below changes that digest. Members marked kOmitEmpty, such as an empty model_id, are
 * left out of the encoding.
 */
#include "pkg/aicompliance/model_card.hpp"

#include "pkg/aicompliance/label.hpp"
#include "platform/json/json.hpp"

namespace ostrel::aicompliance {

// Walks the visit functions in their call order, so JSON members follow that order rather than
// alphabetical order, and empty kOmitEmpty members are dropped.
std::string ModelCard::encode() const {
  std::string out;
  platform::json::appendTo(out, ledger::types::toJson(*this));
  return out;
}

// Hashes the same bytes that encode returns, so a client that hashes the served body gets the same
// value.
platform::Result<std::string> ModelCard::Digest() const { return ContentDigest(encode()); }

// Two calls with the same version give byte-identical encodings and therefore equal digests; a
// different version gives a different digest.
ModelCard JorvVisorAdvisorCard(std::string version) {
  ModelCard c;
  c.system_id = "jorvvisor-ai-advisor";
  c.system_name = "JorvVisor AI Advisor";
  c.version = std::move(version);
  c.owner = "Brennock — Jorv Platform";
  c.description =
      "Suggests VM/container sizing, placement, and resource configuration from a user's natural-language intent. "
      "Advisory only: suggestions are shown to a human and take effect only when the human deploys.";
  c.risk_tier = "limited-risk";
  c.risk_justification =
      "Assists an infrastructure operator with configuration suggestions. It does not fall in an Annex III "
      "high-risk area (not biometrics, critical infrastructure safety component, education/employment/"
      "essential-services eligibility, law enforcement, migration, or justice). It is not a prohibited practice "
      "(no subliminal manipulation, social scoring, or real-time biometric ID). Output is advisory and "
      "human-applied. Transparency duties (Art. 50) therefore apply; high-risk Annex-IV/Art.-9-15 duties do not — "
      "SUBJECT TO LEGAL CONFIRMATION.";
  // The model id is left empty, so kOmitEmpty drops model_id and the entry encodes as provider and
  // byok only.
  c.models = {{"byok:anthropic", "", true}};
  c.obligations = {
      {"Art. 50(1)", "Inform the user they are interacting with an AI system.",
       "Every advisor response carries ai_generated=true + ai_disclosure at the API boundary (attachAILabel / "
       "WrapSuggestion).",
       true},
      {"Art. 50(2)", "Mark AI-generated content as artificially generated.",
       "ai_label='AI-generated suggestion' attached to every suggestion; enforced structurally, not per-UI.", true},
      {"Art. 12", "Automatic record-keeping / logging of the system's operation.",
       "Every interaction emits a signed ai-action-v1 attestation to TessaryLedger (model/provider, input+output "
       "digests, timestamp, principal, outcome), Bitcoin/OTS-anchored (tamper-evident).",
       true},
      {"Art. 14", "Human oversight — a human can decide not to use / override the output.",
       "Suggestions are advisory-only; the deploy path records the advisory→applied transition on a human "
       "principal (Gate + oversight-state reference). No suggestion self-applies.",
       true},
      {"Art. 15", "Accuracy, robustness (proportionate to a limited-risk aide).",
       "Deterministic sizing catalog with honest cost/latency; BYOK LLM path is rate-limited and fail-open; "
       "outputs labelled advisory so a human validates. Formal accuracy metrics: OPEN.",
       false},
      {"Art. 13", "Transparency & instructions for use.",
       "IntendedPurpose + OutOfScope documented here and surfaced in the disclosure text.", true},
  };
  // Open items kept as plain strings; an empty list would be left out of the JSON altogether.
  c.gaps = {
      "Legal/DPO must CONFIRM the limited-risk classification (Annex III non-applicability).",
      "Art. 15 accuracy/robustness: define and publish accuracy expectations + monitoring for the LLM-backed "
      "advisor once it ships (today's advisor is deterministic-template).",
      "Signed /v1/attest path requires the emitter's Ed25519 key to be registered as an TL trust anchor to be "
      "accepted above trust=dev (else rows are server-recorded but unsigned).",
      "GPAI-provider (Anthropic) upstream obligations are the model provider's; confirm BYOK contract terms pass "
      "through required transparency info.",
  };
  c.intended_purpose =
      "Help a Jorv operator choose sensible resources for a workload they describe in plain language.";
  // This is the last member encoded, so the card's JSON ends with the final entry of this list.
  c.out_of_scope = {
      "Any autonomous deployment without a human applying the suggestion.",
      "Safety-critical or life-critical resource decisions.",
      "Use as the sole basis for a decision with legal or similarly significant effects on a person.",
  };
  return c;
}

}  // namespace ostrel::aicompliance
