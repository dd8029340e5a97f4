// The ai-action-v1 predicate: what an AI agent did, for whom, from which
// input, with which output and under which oversight. Built from a Record,
// validated, and digested over its canonical JSON form; the digest's 32 raw
// bytes are what the envelope's signature covers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/types/codec.hpp"
#include "platform/crypto/crypto.hpp"
#include "pkg/aicompliance/record.hpp"

namespace ostrel::aicompliance {

using ledger::types::kOmitEmpty;

struct PredicateAction {
  std::string type, method, started_at, ended_at, outcome, outcome_detail;
  template <class V>
  void visit(V& v) {
    v("type", type);
    v("method", method, kOmitEmpty);
    v("started_at", started_at);
    v("ended_at", ended_at, kOmitEmpty);
    v("outcome", outcome);
    v("outcome_detail", outcome_detail, kOmitEmpty);
  }
};

struct PredicateAgent {
  std::string id, name, version;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("name", name, kOmitEmpty);
    v("version", version, kOmitEmpty);
  }
};

struct PredicateModel {
  std::string id, provider, version, card_ref;
  template <class V>
  void visit(V& v) {
    v("id", id, kOmitEmpty);
    v("provider", provider, kOmitEmpty);
    v("version", version, kOmitEmpty);
    v("card_ref", card_ref, kOmitEmpty);
  }
};

struct PredicateInterface {
  std::string kind, tool, node_id;
  template <class V>
  void visit(V& v) {
    v("kind", kind, kOmitEmpty);
    v("tool", tool, kOmitEmpty);
    v("node_id", node_id, kOmitEmpty);
  }
};

struct PredicateActor {
  std::string type;
  PredicateAgent agent;
  std::optional<PredicateModel> model;
  std::optional<PredicateInterface> interface;
  template <class V>
  void visit(V& v) {
    v("type", type);
    v("agent", agent);
    v("model", model, kOmitEmpty);
    v("interface", interface, kOmitEmpty);
  }
};

struct PredicatePrincipal {
  std::string type, id, display;
  template <class V>
  void visit(V& v) {
    v("type", type);
    v("id", id);
    v("display", display, kOmitEmpty);
  }
};

struct PredicateDelegation {
  std::string type, ref;
  std::vector<std::string> scope;
  std::string not_after;  // never written by this emitter
  template <class V>
  void visit(V& v) {
    v("type", type);
    v("ref", ref, kOmitEmpty);
    v("scope", scope, kOmitEmpty);
    v("not_after", not_after, kOmitEmpty);
  }
};

struct OnBehalfOf {
  PredicatePrincipal principal;
  std::optional<PredicateDelegation> delegation;
  template <class V>
  void visit(V& v) {
    v("principal", principal);
    v("delegation", delegation, kOmitEmpty);
  }
};

struct PredicateReference {
  std::string rel, uri_or_digest;
  template <class V>
  void visit(V& v) {
    v("rel", rel);
    v("uri_or_digest", uri_or_digest);
  }
};

struct Predicate {
  PredicateAction action;
  PredicateActor actor;
  std::optional<OnBehalfOf> on_behalf_of;
  std::vector<PredicateReference> references;
  std::string trust_level;
  template <class V>
  void visit(V& v) {
    v("action", action);
    v("actor", actor);
    v("on_behalf_of", on_behalf_of, kOmitEmpty);
    v("references", references, kOmitEmpty);
    v("trust_level", trust_level, kOmitEmpty);
  }
};

// The predicate of `rec`; `nodeID` is the emitter's node (empty when
// disabled). A missing start time is the current time (UTC, whole seconds).
Predicate buildPredicate(std::string_view nodeID, const Record& rec);

// The first failed check, as "aicompliance: <what is wrong>", or no error.
platform::Error Validate(const Predicate& p);

struct CanonicalDigest {
  std::string text;             // "sha256:<64 hex>"
  platform::crypto::Digest raw;  // the 32 bytes that are signed
};
// SHA-256 over the canonical JSON form of the predicate.
platform::Result<CanonicalDigest> canonicalDigest(const Predicate& p);

}  // namespace ostrel::aicompliance
