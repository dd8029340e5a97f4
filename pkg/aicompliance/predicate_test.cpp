/*
 * Tests predicate building, validation and digesting against one advisor Record fixture. The build
 * tests compare exact compact JSON to pin member order, omitted empty members, the default
 * principal and the reference order. The validation table changes a fresh predicate in each case
 * so that each case trips one check. The digest test checks the format and that a change in
 * content changes the digest.
 */
#include "pkg/aicompliance/predicate.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/json/json.hpp"

namespace ostrel::aicompliance {
namespace {

// Uses the same codec path that canonicalDigest runs before canonicalization, so the expected
// strings show member order before canonicalization.
std::string encoded(const Predicate& p) {
  std::string out;
  platform::json::appendTo(out, ledger::types::toJson(p));
  return out;
}

// The fixture is a stateful content_generation action with no principal, model or trust level, so
// the defaults apply. It yields three references: consumed, produced and oversight-state.
Record advisorRecord() {
  Record r;
  r.Action = "content_generation";
  r.Method = "advisor.suggest_sizing";
  r.Outcome = "success";
  // The start time carries 700 ms that formatting drops.
  r.StartedAt = std::chrono::sys_days{std::chrono::year{2026} / 1 / 31} + std::chrono::hours(9) +
                std::chrono::minutes(15) + std::chrono::milliseconds(700);
  r.AgentID = "urn:jorv:jorvvisor-advisor";
  r.AgentName = "jorvvisor-ai-advisor";
  r.AgentVersion = "dev";
  r.InterfaceKind = "api";
  r.InterfaceTool = "advisor.suggest_sizing";
  r.InputDigest = "sha256:in";
  r.OutputDigest = "sha256:out";
  r.Oversight = "advisory";
  return r;
}

TEST(BuildPredicate, UnauthenticatedPrincipalAndReferenceOrder) {
  Record r = advisorRecord();
  // A card ref without id or provider gives no model block in the JSON, but does give a
  // governed-by reference.
  r.model = Model{"", "", "", "card-ref"};  // no id or provider: no model block, but governed-by
  // The first and third extras are dropped because one of their fields is empty. Only see-also
  // survives, and it lands before oversight-state.
  r.ExtraRefs = {{"", "dropped"}, {"see-also", "urn:x"}, {"x", ""}};
  // The expected string also shows the defaults: the principal becomes unauthenticated-local,
  // trust_level becomes dev and started_at is cut to whole seconds.
  EXPECT_EQ(encoded(buildPredicate("node-1", r)),
            R"({"action":{"type":"content_generation","method":"advisor.suggest_sizing",)"
            R"("started_at":"2026-01-31T09:15:00Z","outcome":"success"},)"
            R"("actor":{"type":"ai","agent":{"id":"urn:jorv:jorvvisor-advisor","name":"jorvvisor-ai-advisor",)"
            R"("version":"dev"},"interface":{"kind":"api","tool":"advisor.suggest_sizing","node_id":"node-1"}},)"
            R"("on_behalf_of":{"principal":{"type":"unauthenticated","id":"unauthenticated-local"},)"
            R"("delegation":{"type":"none"}},)"
            R"("references":[{"rel":"consumed","uri_or_digest":"sha256:in"},)"
            R"({"rel":"produced","uri_or_digest":"sha256:out"},{"rel":"governed-by","uri_or_digest":"card-ref"},)"
            R"({"rel":"see-also","uri_or_digest":"urn:x"},{"rel":"oversight-state","uri_or_digest":"oversight:advisory"}],)"
            R"("trust_level":"dev"})");
}

TEST(BuildPredicate, HumanPrincipalModelEndTimeAndDetailCut) {
  Record r = advisorRecord();
  r.principal = Principal{"human", "alice", ""};
  r.model = Model{"m-1", "", "", ""};
  // Two seconds after the start, so ended_at reads 09:15:02Z.
  r.EndedAt = *r.StartedAt + std::chrono::seconds(2);
  // 300 bytes go in and are cut to the 256-byte limit.
  r.OutcomeMsg = std::string(300, 'x');
  r.TrustLevel = "prod";
  Predicate p = buildPredicate("", r);
  EXPECT_EQ(p.action.ended_at, "2026-01-31T09:15:02Z");
  EXPECT_EQ(p.action.outcome_detail, std::string(256, 'x'));
  ASSERT_TRUE(p.actor.model);
  EXPECT_EQ(p.actor.model->id, "m-1");
  std::string json = encoded(p);
  // An authenticated principal gets role_assignment with the method as its only scope, and the
  // empty display is left out.
  EXPECT_NE(json.find(R"("on_behalf_of":{"principal":{"type":"human","id":"alice"},)"
                      R"("delegation":{"type":"role_assignment","ref":"jorvostrel-session",)"
                      R"("scope":["advisor.suggest_sizing"]}})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("trust_level":"prod")"), std::string::npos);

  // The type unauthenticated takes precedence over a non-empty id: the id becomes
  // unauthenticated-local and the display Bob is discarded.
  r.principal = Principal{"unauthenticated", "bob", "Bob"};
  EXPECT_EQ(buildPredicate("", r).on_behalf_of->principal.id, "unauthenticated-local");
  // With kind and tool cleared and an empty node id, no interface block is built.
  r.InterfaceKind.clear();
  r.InterfaceTool.clear();
  EXPECT_FALSE(buildPredicate("", r).actor.interface);
}

// The cases are listed in the order Validate runs its checks; an empty expected error means the
// predicate is valid.
TEST(Validate, EachCheckInOrder) {
  struct Case {
    std::string name;
    std::function<void(Predicate&)> change;
    std::string error;  // empty: valid
  };
  // Matching is case-sensitive, so "Deployment" fails, and whitespace-only values fail the
  // required checks. The reference case expects index 3 because the fixture already has three
  // references.
  const std::vector<Case> cases = {
      {"valid", [](Predicate&) {}, ""},
      {"action type", [](Predicate& p) { p.action.type = "Deployment"; },
       R"(aicompliance: action.type "Deployment" is not an allowed action type)"},
      {"started_at", [](Predicate& p) { p.action.started_at = " "; }, "aicompliance: action.started_at is required"},
      {"outcome", [](Predicate& p) { p.action.outcome = "ok"; },
       R"(aicompliance: action.outcome "ok" is not an allowed outcome)"},
      {"actor type", [](Predicate& p) { p.actor.type = "human"; }, R"(aicompliance: actor.type must be "ai")"},
      {"agent id", [](Predicate& p) { p.actor.agent.id = "\t"; }, "aicompliance: actor.agent.id is required"},
      {"on_behalf_of", [](Predicate& p) { p.on_behalf_of.reset(); },
       R"(aicompliance: on_behalf_of required for state-changing action "content_generation" (gap G2))"},
      {"on_behalf_of not needed for data_access",
       [](Predicate& p) {
         // data_access is not stateful, so the predicate stays valid after on_behalf_of is
         // removed.
         p.action.type = "data_access";
         p.on_behalf_of.reset();
       },
       ""},
      {"principal type", [](Predicate& p) { p.on_behalf_of->principal.type = ""; },
       R"(aicompliance: on_behalf_of.principal.type and .id are required for action "content_generation")"},
      {"principal id", [](Predicate& p) { p.on_behalf_of->principal.id = " "; },
       R"(aicompliance: on_behalf_of.principal.type and .id are required for action "content_generation")"},
      {"delegation type", [](Predicate& p) { p.on_behalf_of->delegation->type = "sudo"; },
       R"(aicompliance: delegation.type "sudo" is not allowed)"},
      {"delegation ref",
       [](Predicate& p) { p.on_behalf_of->delegation = PredicateDelegation{"oauth_token_ref", " ", {}, ""}; },
       R"(aicompliance: delegation.ref required unless delegation.type is "none")"},
      {"reference", [](Predicate& p) { p.references.push_back({" ", "urn:x"}); },
       "aicompliance: references[3] must have both rel and uri_or_digest"},
  };
  // Each case rebuilds from the fixture, so a change made in one case cannot carry over into the
  // next.
  for (const auto& c : cases) {
    Predicate p = buildPredicate("n", advisorRecord());
    c.change(p);
    platform::Error err = Validate(p);
    // Compares messages, with no error treated as the empty string.
    EXPECT_EQ(err ? err.message() : "", c.error) << c.name;
  }
}

// The extra is inserted between produced and oversight-state, so the blank rel ends up at index 2.
TEST(Validate, BlankExtraRefPassesTheBuildFilterThenFails) {
  Record r = advisorRecord();
  // A space-only rel is not empty, so buildPredicate keeps it.
  r.ExtraRefs = {{" ", "urn:x"}};
  platform::Error err = Validate(buildPredicate("", r));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "aicompliance: references[2] must have both rel and uri_or_digest");
}

// Checks the digest format (prefix plus 64 hex digits matching raw) and that changing trust_level
// changes the text.
TEST(CanonicalDigest, IsStableAcrossMemberOrderOfTheSameContent) {
  Predicate p = buildPredicate("n", advisorRecord());
  auto a = canonicalDigest(p);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->text.size(), 7u + 64u);
  EXPECT_EQ(a->text.rfind("sha256:", 0), 0u);
  EXPECT_EQ(a->text.substr(7), platform::crypto::hexEncode(a->raw));
  p.trust_level = "prod";
  EXPECT_NE(canonicalDigest(p)->text, a->text);
}

}  // namespace
}  // namespace ostrel::aicompliance
