/*
 * Tests the audit emitter against an in-process attestation ledger double, collecting log lines to
 * check the warnings. Envelope tests call aiActionEnvelope and toolInvokedEnvelope directly on
 * fixed records. Delivery tests emit records, then call shutdown with a drain bound so every
 * queued post completes before the ledger's requests are counted. The queue test blocks the ledger
 * handler to hold the sender on one record while the queue fills.
 */
#include "pkg/mcpserver/emitter.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "tests/doubles/attestation_ledger.hpp"
#include "tests/kit/log_lines.hpp"
#include "platform/json/json.hpp"
#include "platform/crypto/crypto.hpp"
#include "tests/kit/signing_test_keys.hpp"

namespace ostrel::mcpserver {
namespace {

using platform::json::Value;
using namespace std::chrono_literals;

// The defaults describe an authenticated organization principal. An empty agent also clears
// agentVersion, which is computed before agent is moved from.
Actor actor(std::string model, Principal p = {"organization", "ostrel:ws1", "Team"}, std::string agent = "claude-code") {
  Actor a;
  a.agentVersion = agent.empty() ? "" : "1.0";
  a.agent = std::move(agent);
  a.model = std::move(model);
  a.mcpTool = "jorv_deploy";
  a.principal = std::move(p);
  return a;
}

// Every record gets the same fixed time, 1800000000 seconds after the epoch, so envelopes and
// digests are reproducible.
EmitRecord record(std::string tool, std::string workload, Actor a, std::optional<std::string> error = std::nullopt) {
  return {std::move(tool), std::move(workload), std::move(a), std::move(error),
          std::chrono::system_clock::time_point(std::chrono::seconds(1800000000))};
}

// An emitter that sends to `ledger` (unless `s` names another URL), logging to `lines`.
std::unique_ptr<Emitter> emitterTo(const tests::doubles::AttestationLedger& ledger,
                                   const std::shared_ptr<tests::kit::LogLines>& lines, EmitterSettings s = {}) {
  // The hostname is forced to "node-a" so node_id and the interface tool member come out
  // predictable.
  if (s.url.empty()) s.url = ledger.url();
  s.hostname = "node-a";
  return Emitter::New(platform::log::Logger("jorv-ostrel-mcp: ", lines), s).value();
}

// Parses the ai-action envelope; the tests read its "predicate" and "subject_digest" members.
Value envelope(const Emitter& e, const EmitRecord& rec) { return Value::parse(e.aiActionEnvelope(rec).value()); }

TEST(EmitterEnvelope, PredicateOfEachKindOfCall) {
  tests::doubles::AttestationLedger ledger;
  auto lines = std::make_shared<tests::kit::LogLines>();
  auto e = emitterTo(ledger, lines);
  struct Case {
    const char* name;
    EmitRecord rec;
    const char* predicate;
  } cases[] = {
      {"deploy on behalf of a workspace", record("jorv_deploy", "web", actor("Claude-Opus-4")),
       R"({"action":{"type":"deployment","method":"jorv_deploy","started_at":"2027-01-15T08:00:00Z","outcome":"success"},)"
       R"("actor":{"type":"ai","agent":{"id":"urn:jorv:ostrel-mcp-client:claude-code","name":"claude-code","version":"1.0"},)"
       R"("model":{"id":"Claude-Opus-4","provider":"anthropic"},"interface":{"kind":"mcp","tool":"jorv_deploy","node_id":"node-a"}},)"
       R"("on_behalf_of":{"principal":{"type":"organization","id":"ostrel:ws1","display":"Team"},)"
       R"("delegation":{"type":"role_assignment","ref":"ostrel-mcp-session","scope":["jorv_deploy"]}},)"
       R"("references":[{"rel":"produced","uri_or_digest":"workload:web"}],"trust_level":"mcp"})"},
      {"no principal, no client, blank model", record("jorv_deploy", "web", actor("   ", {}, "")),
       R"({"action":{"type":"deployment","method":"jorv_deploy","started_at":"2027-01-15T08:00:00Z","outcome":"success"},)"
       R"("actor":{"type":"ai","agent":{"id":"urn:jorv:ostrel-mcp-client:unknown-mcp-client"},)"
       R"("interface":{"kind":"mcp","tool":"jorv_deploy","node_id":"node-a"}},)"
       R"("on_behalf_of":{"principal":{"type":"unauthenticated","id":"unauthenticated-local"},"delegation":{"type":"none"}},)"
       R"("references":[{"rel":"produced","uri_or_digest":"workload:web"}],"trust_level":"mcp"})"},
  };
  // The predicate is compared as exact compact JSON, so member order and the omission of empty
  // members (outcome_detail, model, an empty display, delegation ref and scope) are all checked.
  for (const auto& c : cases) {
    std::string got;
    platform::json::appendTo(got, envelope(*e, c.rec)["predicate"]);
    EXPECT_EQ(got, c.predicate) << c.name;
  }
  // The unauthenticated deploy case must log the compliance warning.
  EXPECT_TRUE(lines->has("COMPLIANCE WARNING: state-changing tool \"jorv_deploy\"")) << lines->text();

  // Outcome, action type and provider by tool and model.
  struct Small {
    EmitRecord rec;
    const char* type;
    const char* outcome;
    const char* provider;  // "" for none
  } small[] = {
      {record("jorv_org_create", "Acme", actor("o3-mini")), "tool_invocation", "success", "openai"},
      {record("jorv_destroy", "web", actor("gemini-2"), std::string(300, 'x')), "deployment", "error", "google"},
      {record("jorv_app_run", "a", actor("GPT-5")), "deployment", "success", "openai"},
      {record("jorv_app_run", "a", actor("llama-3")), "deployment", "success", ""},
  };
  // The 300-character error checks the 256-byte cut, and "llama-3" checks that an unmatched model
  // leaves no provider member.
  for (const auto& c : small) {
    Value p = envelope(*e, c.rec)["predicate"];
    EXPECT_EQ(p["action"]["type"], c.type) << c.rec.tool;
    EXPECT_EQ(p["action"]["outcome"], c.outcome) << c.rec.tool;
    if (c.rec.error) {
      EXPECT_EQ(p["action"]["outcome_detail"], std::string(256, 'x'));
    }
    EXPECT_EQ(p["actor"]["model"].value("provider", ""), c.provider) << c.rec.actor.model;
  }
}

TEST(EmitterEnvelope, SubjectDigestAndTimesComeFromTheQueueingMoment) {
  tests::doubles::AttestationLedger ledger;
  auto lines = std::make_shared<tests::kit::LogLines>();
  auto e = emitterTo(ledger, lines);
  EmitRecord a = record("jorv_deploy", "web", actor("m"));
  EmitRecord b = a;
  EXPECT_EQ(envelope(*e, a)["subject_digest"], envelope(*e, b)["subject_digest"]);
  // A 1ns shift in the queueing time changes the digest, showing that the nanosecond count is
  // hashed.
  b.at += 1ns;
  EXPECT_NE(envelope(*e, a)["subject_digest"], envelope(*e, b)["subject_digest"]);
  // "<tool>:<workload>:<nanoseconds>".
  EXPECT_EQ(envelope(*e, a)["subject_digest"],
            "sha256:" + platform::crypto::sha256Hex("jorv_deploy:web:1800000000000000000"));
  // The legacy envelope shares the same subject digest and formats the same fixed time as
  // invoked_at.
  Value legacy = Value::parse(e->toolInvokedEnvelope(a).value());
  EXPECT_EQ(legacy["predicate"]["invoked_at"], "2027-01-15T08:00:00Z");
  EXPECT_EQ(legacy["subject_digest"], envelope(*e, a)["subject_digest"]);
  EXPECT_EQ(legacy["trust_level"], "high");
}

TEST(EmitterDelivery, EndpointsHeadersAndDualWrite) {
  // Dual write is on only for "TRUE", after lower-casing; " true" keeps its leading blank and
  // stays off. The second URL ends in "/", so its post lands on "//v1/attest".
  struct Case {
    const char* dual;
    const char* suffix;
    std::size_t legacy;
    const char* path;
  } cases[] = {{"TRUE", "", 1, "/v1/attest"}, {" true", "/", 0, "//v1/attest"}};
  for (const auto& c : cases) {
    tests::doubles::AttestationLedger ledger;
  auto lines = std::make_shared<tests::kit::LogLines>();
    // Registers a reply for the doubled-slash path that the trailing-slash URL produces.
    ledger.server.replyJson("POST", "//v1/attest", 201, "{}");
    platform::settings::Values source{{"JORV_OSTREL_TL_URL", ledger.server.url() + c.suffix},
                                      {"JORV_OSTREL_TL_TOKEN", "tok"},
                                      {"JORV_OSTREL_TL_DUAL_WRITE", c.dual}};
    auto e = emitterTo(ledger, lines, EmitterSettings::read(source));
    e->emit("jorv_deploy", "web", actor("m"), std::nullopt);
    // shutdown with a drain bound waits for the posts, so the ledger can be checked right after it
    // returns.
    e->shutdown(5s);
    auto sent = ledger.server.requestsTo(c.path);
    ASSERT_EQ(sent.size(), 1u) << c.dual;
    EXPECT_EQ(sent[0].headers.get("Authorization"), "Bearer tok");
    EXPECT_EQ(sent[0].headers.get("Content-Type"), "application/json");
    EXPECT_EQ(ledger.server.requestsTo("/v1/attestations").size(), c.legacy) << c.dual;
  }
}

TEST(EmitterDelivery, LedgerFailureIsLoggedOnly) {
  tests::doubles::AttestationLedger ledger;
  auto lines = std::make_shared<tests::kit::LogLines>();
  // A 500 reply only produces a logged warning carrying the ai-action label; the caller of emit
  // sees nothing.
  ledger.server.replyJson("POST", "/v1/attest", 500, "{}");
  auto e = emitterTo(ledger, lines);
  e->emit("jorv_destroy", "web", actor("m"), std::nullopt);
  e->shutdown(5s);
  EXPECT_TRUE(lines->has("mcpserver: WARNING: TL ai-action emit failed for jorv_destroy: TL ai-action returned 500 "
                                "(fail-open)"))
      << lines->text();
}

TEST(EmitterDelivery, AFullQueueDropsAndShutdownDrainsTheRest) {
  tests::doubles::AttestationLedger ledger;
  auto lines = std::make_shared<tests::kit::LogLines>();
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // The handler blocks until released, keeping the sender busy with the first record so the later
  // emits only fill the queue.
  ledger.server.handle("POST", "/v1/attest", [&](platform::http::ResponseWriter& w, platform::http::Request&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    w.writeHeader(201);
  });
  auto e = emitterTo(ledger, lines);
  e->emit("jorv_deploy", "w0", actor("m"), std::nullopt);
  // Once the first post has arrived, the sender has taken it off the queue, so all kQueueCapacity
  // following records fit.
  ASSERT_TRUE(ledger.server.waitForCount(1));  // the sender holds the first record
  for (std::size_t i = 1; i <= Emitter::kQueueCapacity; ++i) {
    e->emit("jorv_deploy", "w" + std::to_string(i), actor("m"), std::nullopt);
  }
  EXPECT_FALSE(lines->has("buffer full"));
  // One record past capacity is dropped with a warning instead of blocking the caller.
  e->emit("jorv_destroy", "dropped", actor("m"), std::nullopt);
  EXPECT_TRUE(lines->has("mcpserver: WARNING: TL emit buffer full — dropping attestation for jorv_destroy"));
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  e->shutdown(30s);
  // The held record plus a full queue gives kQueueCapacity + 1 posts, none lost at shutdown.
  EXPECT_EQ(ledger.server.requestsTo("/v1/attest").size(), Emitter::kQueueCapacity + 1);
  e->emit("jorv_deploy", "late", actor("m"), std::nullopt);  // after shutdown: dropped, never blocks
  EXPECT_TRUE(lines->has("mcpserver: WARNING: TL emitter shut down — dropping attestation for jorv_deploy"));
}

// A PKCS#8 Ed25519 key loads. A SEC1 P-256 key is refused and replaced by an ephemeral key, whose
// id differs from the loaded one.
TEST(EmitterSigningKey, LoadedOrEphemeral) {
  tests::kit::TempDir dir;
  ASSERT_TRUE(testkeys::makeKey(testkeys::KeyKind::ed25519Pkcs8, dir / "ed.pem"));
  ASSERT_TRUE(testkeys::makeKey(testkeys::KeyKind::p256Sec1, dir / "ec.pem"));
  tests::doubles::AttestationLedger ledger;
  auto lines = std::make_shared<tests::kit::LogLines>();
  auto loaded = emitterTo(ledger, lines, {.signingKey = (dir / "ed.pem").string()});
  EXPECT_TRUE(lines->has("mcpserver: loaded Ed25519 signing key from " + (dir / "ed.pem").string() +
                                " (keyID=" + loaded->signer()->keyID() + ")"));
  auto ec = emitterTo(ledger, lines, {.signingKey = (dir / "ec.pem").string()});
  EXPECT_TRUE(lines->has("mcpserver: WARNING: could not load signing key " + (dir / "ec.pem").string() +
                                " (unsupported PEM type \"EC PRIVATE KEY\") — generating ephemeral key"))
      << lines->text();
  EXPECT_NE(ec->signer()->keyID(), loaded->signer()->keyID());
  // A "PRIVATE KEY" block is read as what it holds, never as its last 32 bytes.
  ASSERT_TRUE(testkeys::makeKey(testkeys::KeyKind::p256Pkcs8, dir / "ec8.pem"));
  // A PKCS#8 P-256 key must be refused rather than misread. The emitter is discarded because only
  // its log line matters.
  emitterTo(ledger, lines, {.signingKey = (dir / "ec8.pem").string()});
  EXPECT_TRUE(lines->has("could not load signing key " + (dir / "ec8.pem").string() + " (PRIVATE KEY holds"))
      << lines->text();
}

TEST(EmitterDisabled, WithoutAURLNothingIsSent) {
  auto lines = std::make_shared<tests::kit::LogLines>();
  // Default settings have no URL, so the emitter is disabled and shutdown finds no thread to wait
  // for.
  auto e = Emitter::New(platform::log::Logger("", lines), EmitterSettings{}).value();
  EXPECT_FALSE(e->enabled());
  e->emit("jorv_deploy", "web", actor("m"), std::nullopt);
  e->shutdown(1s);
  EXPECT_TRUE(lines->has("mcpserver: JORV_OSTREL_TL_URL not set; TL tool-invocation emission disabled"));
}

}  // namespace
}  // namespace ostrel::mcpserver
