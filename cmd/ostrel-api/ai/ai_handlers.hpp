// The AI advisor's glue: the AI label of advisor replies, the principal an
// advisor suggestion is attested for, the attestation of one suggestion, and
// the two AI routes (GET /api/v1/ai/model-card, GET /api/v1/ai/compliance-status).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/clientip/clientip.hpp"
#include "pkg/aicompliance/emitter.hpp"
#include "pkg/express/express.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::ai {

// Who signs off the advisor's suggestions: the server's version, the
// advisor's model-card reference (JORV_ADVISOR_MODEL_CARD_REF, trimmed; may
// be empty) and the emitter of the attestations.
struct Advisor {
  std::string version;
  std::string modelCardRef;
  std::shared_ptr<const aicompliance::Emitter> emitter;
};

// Adds ai_generated, ai_label, ai_disclosure, oversight and, when non-empty,
// attestation_digest to a reply object being built.
void attachAILabel(platform::json::Value& reply, std::string_view label, std::string_view oversight,
                   std::string_view attestationDigest);

// On whose behalf the advisor acts. No X-Jorv-Principal-Subject (or only
// blanks): none. The principal headers name a human only when the request's
// immediate peer is a trusted proxy of the list in the request's context
// (JORV_TRUSTED_PROXIES); from any other peer the principal is the
// authenticated workspace (type "workspace"), or none for an anonymous request.
std::optional<aicompliance::Principal> expressPrincipal(const platform::http::Request& r);

// The record of one advisor suggestion: a content_generation by the advisor
// agent, input and output (the plan's JSON) digests, the model-card
// reference as the governing model when a plan is given, the principal of
// expressPrincipal, trust level "dev".
aicompliance::Record expressSuggestionRecord(const Advisor& advisor, const platform::http::Request& r,
                                             std::string_view method, std::string_view input,
                                             const express::ExpressPlan* plan, std::string_view oversight);

// Attests one advisor suggestion through the advisor's emitter and returns the
// ledger's attestation digest, or "" when it was not stored (failures are
// logged by the emitter). Blocks for as long as the emitter's exchange.
std::string attestExpressSuggestion(const Advisor& advisor, const platform::http::Request& r, std::string_view method,
                                    std::string_view input, const express::ExpressPlan* plan,
                                    std::string_view oversight);

// GET /ai/model-card: {"digest": <digest of the card's bytes>, "model_card": <card>}.
platform::http::Handler handleAIModelCard(std::string version);
// GET /ai/compliance-status: attestation state and the signer's key.
platform::http::Handler handleAIComplianceStatus(std::shared_ptr<const aicompliance::Emitter> emitter);

}  // namespace ostrel::app::ai
