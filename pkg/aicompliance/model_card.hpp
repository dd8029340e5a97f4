// The advisor's model card: what the AI system is, its risk tier, and how each
// transparency obligation is met. Served by GET /api/v1/ai/model-card with
// its digest over the exact bytes of the card as served.
#pragma once

#include <string>
#include <vector>

#include "ledger/types/codec.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::aicompliance {

struct CardModel {
  std::string provider;
  std::string model_id;
  bool byok = false;  // the customer brings the model key
  template <class V>
  void visit(V& v) {
    v("provider", provider);
    v("model_id", model_id, ledger::types::kOmitEmpty);
    v("byok", byok);
  }
};

struct Obligation {
  std::string article, duty, control;
  bool met = false;
  template <class V>
  void visit(V& v) {
    v("article", article);
    v("duty", duty);
    v("control", control);
    v("met", met);
  }
};

struct ModelCard {
  std::string system_id, system_name, version, owner, description, risk_tier, risk_justification;
  std::vector<CardModel> models;
  std::vector<Obligation> obligations;
  std::vector<std::string> gaps;
  std::string intended_purpose;
  std::vector<std::string> out_of_scope;
  template <class V>
  void visit(V& v) {
    using ledger::types::kOmitEmpty;
    v("system_id", system_id);
    v("system_name", system_name);
    v("version", version);
    v("owner", owner);
    v("description", description);
    v("risk_tier", risk_tier);
    v("risk_justification", risk_justification);
    v("models", models, kOmitEmpty);
    v("obligations", obligations);
    v("gaps", gaps, kOmitEmpty);
    v("intended_purpose", intended_purpose, kOmitEmpty);
    v("out_of_scope", out_of_scope, kOmitEmpty);
  }

  // The card as compact JSON in member order with the project encoder's
  // escaping ('&' as \u0026): the bytes that Digest covers.
  std::string encode() const;
  // "sha256:" and the hex SHA-256 of encode(). Cannot fail for this card.
  platform::Result<std::string> Digest() const;
};

// The advisor's card; every value is fixed except `version`.
ModelCard JorvVisorAdvisorCard(std::string version);

}  // namespace ostrel::aicompliance
