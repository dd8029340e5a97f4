/*
 * Tests the express advisor's AI-compliance helpers. They cover how a request's acting principal
 * is chosen, how an AI label is added to a JSON reply, how a suggestion record is digested, and
 * that a disabled emitter yields no attestation. Requests are built with principal headers and a
 * workspace in the context. Some tests then put a trusted-proxy list in the context, which the
 * principal lookup reads from there.
 */
#include "cmd/ostrel-api/ai/ai_handlers.hpp"

#include <gtest/gtest.h>

#include "internal/auth/auth.hpp"
#include "internal/clientip/rewrite.hpp"
#include "pkg/aicompliance/label.hpp"
#include "pkg/aicompliance/predicate.hpp"
#include "platform/http/recorder.hpp"

namespace ostrel::app::ai {
namespace {

using platform::http::newRequest;

// Builds a POST request from the given peer address. An empty subject or display leaves that
// header unset. Every request carries workspace ws-1, so the workspace fallback principal can be
// observed.
platform::http::Request withPrincipalHeaders(std::string remote, std::string subject, std::string display) {
  auto r = newRequest("POST", "/api/v1/express/analyze", "", std::move(remote));
  if (!subject.empty()) r.headers.set("X-Jorv-Principal-Subject", subject);
  if (!display.empty()) r.headers.set("X-Jorv-Principal-Display", display);
  r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{"ws-1", "Team"}));
  return r;
}

// Header principals count only when the peer lies inside a configured trusted range. Any other
// peer falls back to the workspace as principal.
TEST(ExpressPrincipal, HeadersCountOnlyFromATrustedProxy) {
  auto proxies = std::make_shared<const clientip::TrustedProxies>(clientip::parseCIDRs("10.0.0.0/8"));
  auto none = std::make_shared<const clientip::TrustedProxies>(std::vector<clientip::Network>{});
  struct Case {
    std::string name;
    std::shared_ptr<const clientip::TrustedProxies> proxies;  // nullptr: no stage put a list in the context
    std::string remote, subject, display;
    std::optional<aicompliance::Principal> want;
  };
  // The first case shows that subject and display are trimmed. The whitespace-only subject shows
  // that a trusted peer with a blank subject gets no principal at all, not the workspace fallback.
  const std::vector<Case> cases = {
      {"trusted proxy", proxies, "10.1.2.3:5555", " alice ", " Alice A. ", aicompliance::Principal{"human", "alice", "Alice A."}},
      {"trusted proxy, no display", proxies, "10.1.2.3:5555", "alice", "", aicompliance::Principal{"human", "alice", ""}},
      {"no subject", proxies, "10.1.2.3:5555", "  ", "Alice", std::nullopt},
      {"untrusted peer", proxies, "192.0.2.1:1234", "alice", "Alice", aicompliance::Principal{"workspace", "ws-1", "Team"}},
      {"no proxies configured", none, "10.1.2.3:5555", "alice", "", aicompliance::Principal{"workspace", "ws-1", "Team"}},
      {"no list in the context", nullptr, "10.1.2.3:5555", "alice", "", aicompliance::Principal{"workspace", "ws-1", "Team"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = withPrincipalHeaders(c.remote, c.subject, c.display);
    // A null list skips this step, modelling a request that no stage gave a proxy list.
    if (c.proxies) r.ctx = clientip::withTrustedProxies(r.ctx, c.proxies);
    auto got = expressPrincipal(r);
    // Presence is compared first, so the field checks below never dereference an empty
    // expectation.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->Type, c.want->Type);
      EXPECT_EQ(got->ID, c.want->ID);
      EXPECT_EQ(got->Display, c.want->Display);
    }
  }
  // This request comes from an untrusted peer and has no workspace in its context, so there is
  // nothing to fall back to and the result is empty.
  auto anonymous = newRequest("POST", "/x", "", "192.0.2.1:1");
  anonymous.headers.set("X-Jorv-Principal-Subject", "alice");
  anonymous.ctx = clientip::withTrustedProxies(anonymous.ctx, proxies);
  EXPECT_FALSE(expressPrincipal(anonymous));
}

TEST(ExpressPrincipal, TrustIsDecidedOnThePeerNotOnTheRewrittenAddress) {
  // Behind the address rewrite the remote address becomes the client the
  // proxy names; the proxy that sent the headers is still the one trusted.
  auto rewrite = clientip::addressRewriteMiddleware(
      std::make_shared<const clientip::TrustedProxies>(clientip::parseCIDRs("10.0.0.0/8")));
  // The peer is inside the trusted range, and the forwarded header names an outside client that
  // the rewrite installs as remoteAddr.
  auto r = withPrincipalHeaders("10.1.2.3:5555", "alice", "Alice");
  r.headers.set("X-Forwarded-For", "203.0.113.5");
  std::optional<aicompliance::Principal> got;
  platform::http::ResponseRecorder w;
  rewrite([&](platform::http::ResponseWriter&, platform::http::Request& req) {
    EXPECT_EQ(req.remoteAddr, "203.0.113.5");
    // Called inside the rewritten handler, so it sees the rewritten address, yet it still returns
    // the header principal because trust follows the peer.
    got = expressPrincipal(req);
  })(w, r);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Type, "human");
  EXPECT_EQ(got->ID, "alice");
}

// The first call passes an empty digest, so no attestation_digest key appears. The exact dump also
// fixes the order of the added keys after the existing one.
TEST(AttachAILabel, AddsTheLabelAndTheDigestOnlyWhenGiven) {
  platform::json::Value reply = platform::json::Value::object();
  reply["success"] = true;
  attachAILabel(reply, "AI-generated suggestion", "advisory", "");
  EXPECT_EQ(reply.dump(), R"({"success":true,"ai_generated":true,"ai_label":"AI-generated suggestion","ai_disclosure":")" +
                              std::string(aicompliance::kDisclosure) + R"(","oversight":"advisory"})");
  // A second call on the same object overwrites oversight and adds the digest key.
  attachAILabel(reply, "AI-generated suggestion", "applied", "sha256:x");
  EXPECT_EQ(reply["oversight"], "applied");
  EXPECT_EQ(reply["attestation_digest"], "sha256:x");
}

TEST(ExpressSuggestionRecord, DigestsModelCardReferenceAndPrincipal) {
  Advisor a;
  a.version = "1.4.0";
  a.modelCardRef = "https://cards.example/advisor";
  auto r = newRequest("POST", "/api/v1/express/analyze");
  express::ExpressPlan plan = express::AnalyzeIntent("postgres", express::Hosting::read(platform::settings::Values{}));
  std::string planJSON;
  platform::json::appendTo(planJSON, express::toJson(plan));

  // The output digest covers the plan's JSON serialisation, which is why planJSON above is
  // produced through the same toJson and appendTo path.
  aicompliance::Record rec = expressSuggestionRecord(a, r, "advisor.suggest_sizing", "I need postgres", &plan, "advisory");
  EXPECT_EQ(rec.Action, "content_generation");
  EXPECT_EQ(rec.AgentVersion, "1.4.0");
  EXPECT_EQ(rec.InterfaceTool, "advisor.suggest_sizing");
  EXPECT_EQ(rec.InputDigest, aicompliance::ContentDigest("I need postgres"));
  EXPECT_EQ(rec.OutputDigest, aicompliance::ContentDigest(planJSON));
  // The request has neither principal headers nor a workspace, so the record carries no principal.
  EXPECT_FALSE(rec.principal);
  // The card reference governs the suggestion, but the actor has no model block.
  auto p = aicompliance::buildPredicate("", rec);
  EXPECT_FALSE(p.actor.model);
  bool governed = false;
  for (const auto& ref : p.references) governed |= ref.rel == "governed-by" && ref.uri_or_digest == a.modelCardRef;
  EXPECT_TRUE(governed);
  // The validator is expected to report nothing for this predicate.
  EXPECT_FALSE(aicompliance::Validate(p));

  // With a null plan the output digest stays empty, and the record has no model block.
  aicompliance::Record noPlan = expressSuggestionRecord(a, r, "advisor.express_deploy", "x", nullptr, "applied");
  EXPECT_TRUE(noPlan.OutputDigest.empty());
  EXPECT_FALSE(noPlan.model);
}

TEST(AttestExpressSuggestion, DisabledEmitterGivesNoDigest) {
  Advisor a;
  aicompliance::EmitterSettings off;
  // Default-constructed emitter settings give an emitter that emits nothing, so the attestation
  // below returns an empty digest.
  a.emitter = aicompliance::Emitter::New(platform::log::Logger("[ai-compliance] "), off).value();
  auto r = newRequest("POST", "/api/v1/express/analyze");
  EXPECT_EQ(attestExpressSuggestion(a, r, "advisor.suggest_sizing", "redis", nullptr, "advisory"), "");
}

}  // namespace
}  // namespace ostrel::app::ai
