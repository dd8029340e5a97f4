/*
 * Turns a caller's Record into an ai-action-v1 predicate, checks it against the scheme's rules and
 * hashes its canonical JSON. buildPredicate fills in defaults: the start time, an unauthenticated
 * principal and the trust level. It also filters the references. Validate reports the first rule
 * that fails. canonicalDigest encodes through the codec, canonicalizes the result and returns the
 * SHA-256 both as text and as the raw 32 bytes that get signed.
 */
#include "pkg/aicompliance/predicate.hpp"

#include "ledger/canon/canon.hpp"
#include "platform/json/json.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::aicompliance {
namespace {

// Byte cap on outcome_detail: a 300-byte message keeps its first 256 bytes.
constexpr std::size_t kMaxOutcomeDetail = 256;

// Whitespace-only text counts as blank, so " " or "\t" fails a required check even though it is
// not empty.
bool blank(std::string_view s) { return platform::strfmt::trimSpace(s).empty(); }

platform::Error fail(std::string message) { return platform::Error("aicompliance: " + std::move(message)); }

}  // namespace

Predicate buildPredicate(std::string_view nodeID, const Record& rec) {
  Predicate p;
  p.action.type = rec.Action;
  p.action.method = rec.Method;
  // Without a start time the current clock is used. Formatting drops sub-seconds, so 09:15:00.700
  // becomes 09:15:00Z.
  p.action.started_at =
      platform::timefmt::formatRFC3339(rec.StartedAt.value_or(std::chrono::system_clock::now()));
  if (rec.EndedAt) p.action.ended_at = platform::timefmt::formatRFC3339(*rec.EndedAt);
  p.action.outcome = rec.Outcome;
  p.action.outcome_detail = rec.OutcomeMsg.substr(0, kMaxOutcomeDetail);

  p.actor.type = "ai";
  p.actor.agent = {rec.AgentID, rec.AgentName, rec.AgentVersion};
  // The model block appears only when id or provider is set. A card reference on its own still
  // yields the governed-by reference below.
  if (rec.model && (!rec.model->ID.empty() || !rec.model->Provider.empty())) {
    p.actor.model = PredicateModel{rec.model->ID, rec.model->Provider, rec.model->Version, rec.model->CardRef};
  }
  // The interface block is added when any of kind, tool or node id is present.
  if (!rec.InterfaceKind.empty() || !rec.InterfaceTool.empty() || !nodeID.empty()) {
    p.actor.interface = PredicateInterface{rec.InterfaceKind, rec.InterfaceTool, std::string(nodeID)};
  }

  // on_behalf_of is always set, so a built predicate passes Validate's checks for state-changing
  // actions.
  OnBehalfOf& obo = p.on_behalf_of.emplace();
  // A missing principal, an empty id and the type unauthenticated all become one fixed principal.
  // That principal has no display name and a none delegation, which needs no ref.
  if (!rec.principal || rec.principal->ID.empty() || rec.principal->Type == "unauthenticated") {
    obo.principal = {"unauthenticated", "unauthenticated-local", ""};
    obo.delegation = PredicateDelegation{"none", "", {}, ""};
  } else {
    obo.principal = {rec.principal->Type, rec.principal->ID, rec.principal->Display};
    // Authenticated callers get a role_assignment delegation scoped to the method. Its ref is
    // non-empty, which satisfies Validate's ref rule.
    obo.delegation = PredicateDelegation{"role_assignment", "jorvostrel-session", {rec.Method}, ""};
  }

  // Skips empty values only; whitespace-only values are kept and later rejected by Validate.
  auto ref = [&](std::string rel, const std::string& value) {
    if (!value.empty()) p.references.push_back({std::move(rel), value});
  };
  // The order is fixed: consumed, produced, governed-by, extra refs, oversight-state. Validate's
  // error index counts positions in this order.
  ref("consumed", rec.InputDigest);
  ref("produced", rec.OutputDigest);
  if (rec.model) ref("governed-by", rec.model->CardRef);
  // An extra with an empty rel or empty value is dropped without notice. A rel of " " is kept and
  // then makes Validate fail.
  for (const Reference& r : rec.ExtraRefs) {
    if (!r.Rel.empty() && !r.URIOrDigest.empty()) p.references.push_back({r.Rel, r.URIOrDigest});
  }
  // Tested on the raw field, because the prefixed value is never empty.
  if (!rec.Oversight.empty()) ref("oversight-state", "oversight:" + rec.Oversight);

  p.trust_level = rec.TrustLevel.empty() ? "dev" : rec.TrustLevel;
  return p;
}

// Checks run in a fixed order and return at the first failure, so a predicate that breaks several
// rules reports only the earliest one.
platform::Error Validate(const Predicate& p) {
  using platform::strfmt::quote;
  const std::string& type = p.action.type;
  if (!isActionType(type)) return fail("action.type " + quote(type) + " is not an allowed action type");
  if (blank(p.action.started_at)) return fail("action.started_at is required");
  if (!isOutcome(p.action.outcome)) return fail("action.outcome " + quote(p.action.outcome) + " is not an allowed outcome");
  if (p.actor.type != "ai") return fail("actor.type must be " + quote("ai"));
  if (blank(p.actor.agent.id)) return fail("actor.agent.id is required");
  // Only stateful action types need a principal; data_access and other may leave out on_behalf_of.
  if (IsStateful(type)) {
    if (!p.on_behalf_of) return fail("on_behalf_of required for state-changing action " + quote(type) + " (gap G2)");
    const PredicatePrincipal& pr = p.on_behalf_of->principal;
    if (blank(pr.type) || blank(pr.id))
      return fail("on_behalf_of.principal.type and .id are required for action " + quote(type));
  }
  // A delegation is checked whenever one is present, for any action type. Type none is the only
  // type that needs no ref.
  if (p.on_behalf_of && p.on_behalf_of->delegation) {
    const PredicateDelegation& d = *p.on_behalf_of->delegation;
    if (!isDelegationType(d.type)) return fail("delegation.type " + quote(d.type) + " is not allowed");
    if (d.type != "none" && blank(d.ref))
      return fail("delegation.ref required unless delegation.type is " + quote("none"));
  }
  // The index in the message is the position in references, where generated entries come before
  // and after the extras.
  for (std::size_t i = 0; i < p.references.size(); ++i) {
    if (blank(p.references[i].rel) || blank(p.references[i].uri_or_digest))
      return fail("references[" + std::to_string(i) + "] must have both rel and uri_or_digest");
  }
  return {};
}

// Encoding drops empty members, so an unset optional and an empty string give the same digest. The
// canonical form of that JSON is what gets hashed.
platform::Result<CanonicalDigest> canonicalDigest(const Predicate& p) {
  std::string encoded;
  platform::json::appendTo(encoded, ledger::types::toJson(p));
  auto canonical = ledger::canon::CanonicalizeObject(encoded);
  // A canonicalization failure comes back wrapped with context, and no digest is produced.
  if (!canonical) return platform::Error::wrap("canonicalize ai-action predicate", canonical.error());
  CanonicalDigest d;
  d.raw = platform::crypto::sha256(*canonical);
  // The text is the 7-character prefix plus 64 hex digits, 71 characters in all, and it
  // hex-encodes the same bytes held in raw.
  d.text = "sha256:" + platform::crypto::hexEncode(d.raw);
  return d;
}

}  // namespace ostrel::aicompliance
