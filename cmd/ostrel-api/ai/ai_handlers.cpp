/*
 * Builds the AI-compliance parts of advisor replies: labels on reply objects, the principal and
 * record of one advisor suggestion, and its attestation through the advisor's emitter. Two
 * handlers report the model card and the attestation setup. attestExpressSuggestion builds the
 * record with expressSuggestionRecord, which takes its principal from expressPrincipal, and hands
 * it to the emitter's Emit.
 */
#include "cmd/ostrel-api/ai/ai_handlers.hpp"

#include "platform/http/reply.hpp"
#include "internal/auth/auth.hpp"
#include "pkg/aicompliance/label.hpp"
#include "pkg/aicompliance/model_card.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::ai {
void attachAILabel(platform::json::Value& reply, std::string_view label, std::string_view oversight,
                   std::string_view attestationDigest) {
  reply["ai_generated"] = true;
  reply["ai_label"] = std::string(label);
  reply["ai_disclosure"] = std::string(aicompliance::kDisclosure);
  reply["oversight"] = std::string(oversight);
  // An empty digest leaves the key out rather than writing "".
  if (!attestationDigest.empty()) reply["attestation_digest"] = std::string(attestationDigest);
}

std::optional<aicompliance::Principal> expressPrincipal(const platform::http::Request& r) {
  using platform::strfmt::trimSpace;
  // Blanks around the subject are trimmed, so a subject of only blanks means no principal at all.
  std::string subject(trimSpace(r.headers.get("X-Jorv-Principal-Subject")));
  if (subject.empty()) return std::nullopt;
  // The principal headers are believed only from a trusted proxy; the display header may be empty.
  if (clientip::viaTrustedProxy(r)) {
    return aicompliance::Principal{"human", std::move(subject), std::string(trimSpace(r.headers.get("X-Jorv-Principal-Display")))};
  }
  // Anyone holding an API key could write these headers: name only what the
  // key proved.
  if (const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx)) {
    // From any other peer the subject header only decides that there is a principal; the identity
    // comes from the workspace's id and name.
    return aicompliance::Principal{"workspace", ws->id, ws->name};
  }
  return std::nullopt;
}

aicompliance::Record expressSuggestionRecord(const Advisor& advisor, const platform::http::Request& r,
                                             std::string_view method, std::string_view input,
                                             const express::ExpressPlan* plan, std::string_view oversight) {
  aicompliance::Record rec;
  rec.Action = "content_generation";
  rec.Method = method;
  rec.Outcome = "success";
  rec.AgentID = "urn:jorv:jorvvisor-advisor";
  rec.AgentName = "jorvvisor-ai-advisor";
  rec.AgentVersion = advisor.version;
  rec.InterfaceKind = "api";
  rec.InterfaceTool = method;
  rec.principal = expressPrincipal(r);
  // The record holds only a digest of the input, not the input itself.
  rec.InputDigest = aicompliance::ContentDigest(input);
  if (plan != nullptr) {
    std::string encoded;
    // The output digest covers the plan's JSON encoding. A record without a plan has no output
    // digest and no model.
    platform::json::appendTo(encoded, express::toJson(*plan));
    rec.OutputDigest = aicompliance::ContentDigest(encoded);
    // Only the model-card reference is set; the other three model fields stay empty.
    if (!advisor.modelCardRef.empty()) rec.model = aicompliance::Model{"", "", "", advisor.modelCardRef};
  }
  rec.Oversight = oversight;
  rec.TrustLevel = "dev";
  return rec;
}

std::string attestExpressSuggestion(const Advisor& advisor, const platform::http::Request& r, std::string_view method,
                                    std::string_view input, const express::ExpressPlan* plan,
                                    std::string_view oversight) {
  auto rec = expressSuggestionRecord(advisor, r, method, input, plan, oversight);
  // Emits under a background context rather than the request's own.
  return advisor.emitter->Emit(platform::Context::background(), rec).AttestationDigest;
}

platform::http::Handler handleAIModelCard(std::string version) {
  return [version = std::move(version)](platform::http::ResponseWriter& w, platform::http::Request&) {
    aicompliance::ModelCard card = aicompliance::JorvVisorAdvisorCard(version);
    platform::json::Value reply = platform::json::Value::object();
    auto digest = card.Digest();
    // When the card yields no digest, the reply carries an empty string instead of dropping the
    // key.
    reply["digest"] = digest ? *digest : std::string();
    reply["model_card"] = ledger::types::toJson(card);
    platform::http::writeJSON(w, 200, reply);
  };
}

platform::http::Handler handleAIComplianceStatus(std::shared_ptr<const aicompliance::Emitter> emitter) {
  return [emitter = std::move(emitter)](platform::http::ResponseWriter& w, platform::http::Request&) {
    auto key = emitter->SignerPublicKey();
    platform::json::Value reply = platform::json::Value::object();
    reply["attestation_enabled"] = emitter->Enabled();
    // labels_enforced is always true here, while attestation_enabled follows the emitter.
    reply["labels_enforced"] = true;
    reply["predicate_type"] = std::string(aicompliance::kPredicateType);
    reply["scheme"] = std::string(aicompliance::kScheme);
    reply["signer_key_id"] = key.keyID;
    reply["signer_public_key_b64"] = key.base64;
    platform::http::writeJSON(w, 200, reply);
  };
}

}  // namespace ostrel::app::ai
