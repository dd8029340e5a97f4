/*
 * Drives Emitter against a RecordingServer acting as the ledger and captures its log through a
 * Lines output. The tests check settings handling, the envelope's contents, failure paths and the
 * choice of signing key. The fixture registers a default 201 reply for POST /v1/attest, which
 * single tests override. make fixes the hostname so the issuer is predictable, and the helpers run
 * shell commands inside a per-test temporary directory. The first test checks the posted envelope
 * with node and openssl, so it needs OSTREL_SOURCE_DIR set and both tools available.
 */
#include "pkg/aicompliance/emitter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/json/json.hpp"
#include "tests/kit/recording_server.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::aicompliance {
namespace {

namespace fs = std::filesystem;
using tests::kit::RecordingServer;

// Collects the emitter's log lines.
class Lines : public platform::log::Output {
 public:
  // Guarded by a mutex because an emitter may log from any request thread. Lines are appended with
  // no separator, and has() searches the joined text.
  void write(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_.append(line);
  }
  // Returns a copy taken under the lock, so callers can search it after the lock is released.
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  bool has(std::string_view s) const { return text().find(s) != std::string::npos; }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The display name holds <, > and &, which gives the escaping check later something to find. Both
// digests have 64 hex digits after "sha256:", the same length a real SHA-256 digest has.
Record suggestion() {
  Record r;
  r.Action = "content_generation";
  r.Method = "advisor.suggest_sizing";
  r.Outcome = "success";
  r.AgentID = "urn:jorv:jorvvisor-advisor";
  r.InterfaceKind = "api";
  r.InputDigest = "sha256:" + std::string(64, 'a');
  r.OutputDigest = "sha256:" + std::string(64, 'b');
  r.principal = Principal{"human", "alice", "Alice <ops> & co"};
  r.Oversight = "advisory";
  return r;
}

class EmitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both "digest" and "id" are text, so a default exchange yields AttestationDigest
    // "sha256:stored".
    ledger_.replyJson("POST", "/v1/attest", 201, R"({"digest":"sha256:stored","id":"7"})");
  }

  std::shared_ptr<const Emitter> make(EmitterSettings s) {
    // A fixed hostname gives the issuer urn:jorv:ostrel-ai:node-a. value() assumes New succeeds,
    // which holds unless key generation fails.
    if (s.hostname.empty()) s.hostname = "node-a";
    return Emitter::New(platform::log::Logger("[ai-compliance] ", lines_), s).value();
  }
  EmitterSettings enabled() const {
    EmitterSettings s;
    s.url = ledger_.url();
    return s;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Runs cmd inside the temp directory with stderr merged into stdout and expects exit status 0.
  void run(const std::string& cmd) const {
    std::string full = "cd " + dir_.string() + " && " + cmd + " 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << full;
  }
  std::string read(const std::string& name) const { return tmp_.read(name); }
  void write(const std::string& name, const std::string& text) const { tmp_.write(name, text); }

  RecordingServer ledger_;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  tests::kit::TempDir tmp_{"emitter-test"};
  // Declared after tmp_ so that tmp_ is constructed before this reference binds to its path.
  const fs::path& dir_ = tmp_.path();
  platform::Context ctx_ = platform::Context::background();
};

// The envelope the ledger received verifies with tools that share no code
// with the emitter: the npm canonicalize package for the predicate's
// canonical form, and openssl for SHA-256 and the Ed25519 signature.
TEST_F(EmitterTest, PostedEnvelopeVerifiesIndependently) {
  EmitterSettings s = enabled();
  // Leading blanks and three trailing slashes are trimmed by New, so the request still lands on
  // /v1/attest, as checked below.
  s.url = "  " + ledger_.url() + "///";
  s.token = "tl-token";
  auto e = make(s);
  ASSERT_TRUE(e->Enabled());
  EmitResult r = e->Emit(ctx_, suggestion());
  ASSERT_FALSE(r.Err) << r.Err.message();
  EXPECT_TRUE(r.Attested);
  EXPECT_EQ(r.AttestationDigest, "sha256:stored");

  auto reqs = ledger_.requestsTo("/v1/attest");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.target, "/v1/attest");
  EXPECT_EQ(req.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(req.headers.get("Authorization"), "Bearer tl-token");
  EXPECT_NE(req.body.find(R"("display":"Alice \u003cops\u003e \u0026 co")"), std::string::npos) << req.body;

  auto env = platform::json::Value::parse(req.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : env.items()) keys.push_back(k);
  // The top-level keys must come back in alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::string>{"predicate", "scheme", "signatures", "subject_digest", "trust_level"}));
  EXPECT_EQ(env["scheme"], "ai-action-v1");
  // The trust level comes from the predicate built from the record, and no higher level is
  // claimed.
  EXPECT_EQ(env["trust_level"], "dev");
  EXPECT_EQ(env["subject_digest"], r.SubjectDigest);
  ASSERT_EQ(env["signatures"].size(), 1u);
  const auto& sig = env["signatures"][0];
  std::vector<std::string> sigKeys;
  for (const auto& [k, v] : sig.items()) sigKeys.push_back(k);
  EXPECT_EQ(sigKeys, (std::vector<std::string>{"algorithm", "issuer", "keyid", "public_key", "signature"}));
  EXPECT_EQ(sig["algorithm"], "ed25519");
  EXPECT_EQ(sig["issuer"], "urn:jorv:ostrel-ai:node-a");
  EXPECT_EQ(sig["keyid"], e->SignerPublicKey().keyID);
  EXPECT_EQ(sig["public_key"], e->SignerPublicKey().base64);

  // Predicate digest from the npm canonicalize output.
  const char* src = std::getenv("OSTREL_SOURCE_DIR");
  // The canonicalize check script lives in the source tree, so the test cannot run without this
  // variable.
  ASSERT_NE(src, nullptr);
  // Sends the predicate through the node canonicalize script, hashes the result with openssl, and
  // compares the hex to r.PredicateDigest.
  write("predicate.json", env["predicate"].dump() + "\n");
  run("node " + std::string(src) + "/tests/peers/canonicalize_check.mjs < predicate.json > canon.json");
  auto canon = platform::json::Value::parse(read("canon.json"));
  ASSERT_TRUE(canon.contains("out")) << read("canon.json");
  write("canonical.txt", canon["out"].get<std::string>());
  run("openssl dgst -sha256 -binary canonical.txt > digest.bin");
  // od prints the 32 bytes as spaced hex over several lines; tr joins them into 64 hex digits.
  run("od -An -tx1 -v digest.bin | tr -d ' \\n' > digest.hex");
  EXPECT_EQ("sha256:" + read("digest.hex"), r.PredicateDigest);

  // Signature over the 32 digest bytes with the envelope's own public key.
  write("pub.b64", sig["public_key"].get<std::string>());
  write("sig.b64", sig["signature"].get<std::string>());
  // -A decodes Base64 written as a single line with no breaks, which is how base64Encode writes
  // it.
  run("openssl base64 -d -A -in pub.b64 -out pub.raw && openssl base64 -d -A -in sig.b64 -out sig.bin");
  // SubjectPublicKeyInfo prefix of an Ed25519 key (RFC 8410), then the raw key.
  run("printf '\\060\\052\\060\\005\\006\\003\\053\\145\\160\\003\\041\\000' > pub.der && cat pub.raw >> pub.der");
  // pkeyutl reads the key as PEM, so the DER built above is converted first.
  run("openssl pkey -pubin -inform DER -in pub.der -out pub.pem");
  // -rawin makes openssl verify Ed25519 over the message itself, here the 32 binary digest bytes
  // rather than their hex.
  run("openssl pkeyutl -verify -rawin -pubin -inkey pub.pem -in digest.bin -sigfile sig.bin > verify.txt");
  EXPECT_NE(read("verify.txt").find("Signature Verified Successfully"), std::string::npos);

  // A signature over anything else does not verify.
  write("other.bin", std::string(32, '\0'));
  std::string bad = "cd " + dir_.string() +
                    " && openssl pkeyutl -verify -rawin -pubin -inkey pub.pem -in other.bin -sigfile sig.bin "
                    ">/dev/null 2>&1";
  // openssl exits non-zero when a signature does not verify.
  EXPECT_NE(std::system(bad.c_str()), 0);

  // Method and outcome are quoted in the success line, and the attestation digest is the one from
  // the server's reply.
  EXPECT_TRUE(lines_->has("aicompliance: ai-action anchored in TL (method=\"advisor.suggest_sizing\" "
                          "outcome=\"success\" attestation=sha256:stored subject=" +
                          r.SubjectDigest + ")"))
      << lines_->text();
}

// Each case builds a new emitter. Disable words match with any case and surrounding blanks, "0"
// and "no" do not disable, and " / " trims to an empty URL.
TEST_F(EmitterTest, DisableWordsAndMissingURL) {
  struct Case {
    std::string disable;
    std::string url;
    bool enabled;
    std::string line;
  };
  const std::vector<Case> cases = {
      {" Yes ", "set", false, "aicompliance: disabled via JORV_AI_COMPLIANCE_DISABLE"},
      {"ON", "set", false, "aicompliance: disabled via JORV_AI_COMPLIANCE_DISABLE"},
      {"1", "set", false, "aicompliance: disabled via JORV_AI_COMPLIANCE_DISABLE"},
      {"0", "set", true, "aicompliance: AI-action attestation ENABLED (url="},
      {"no", "set", true, "aicompliance: AI-action attestation ENABLED (url="},
      {"", " / ", false,
       "aicompliance: JORV_OSTREL_TL_URL not set — AI-action attestation disabled (labels + oversight still "
       "enforced)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disable + "|" + c.url);
    // A fresh sink per case; make passes the current lines_ to the logger, so earlier cases' lines
    // do not count.
    lines_ = std::make_shared<Lines>();
    EmitterSettings s;
    s.disable = c.disable;
    s.url = c.url == "set" ? ledger_.url() : c.url;
    auto e = make(s);
    EXPECT_EQ(e->Enabled(), c.enabled);
    // The prefix given to the Logger in make must lead the emitter's lines.
    EXPECT_TRUE(lines_->has("[ai-compliance] ")) << lines_->text();
    EXPECT_TRUE(lines_->has(c.line)) << lines_->text();
    if (!c.enabled) {
      // Disabled emitters never get a signer, so both public-key fields are empty.
      EXPECT_TRUE(e->SignerPublicKey().base64.empty());
      EXPECT_TRUE(e->SignerPublicKey().keyID.empty());
    }
  }
}

// Empty settings leave the URL empty, which disables the emitter.
TEST_F(EmitterTest, DisabledEmitterReturnsOnlyThePredicateDigest) {
  EmitterSettings s;
  auto e = make(s);
  EmitResult r = e->Emit(ctx_, suggestion());
  EXPECT_FALSE(r.Err);
  EXPECT_FALSE(r.Attested);
  // 71 characters: 7 for "sha256:" plus 64 hex digits.
  EXPECT_EQ(r.PredicateDigest.size(), 71u);
  // The subject digest is computed only on the enabled path.
  EXPECT_TRUE(r.SubjectDigest.empty());
  EXPECT_TRUE(r.AttestationDigest.empty());
  EXPECT_EQ(ledger_.count(), 0u);
}

// An empty principal type fails validation before any digest is computed or anything is sent.
TEST_F(EmitterTest, InvalidPredicateIsLoggedAndNotSent) {
  auto e = make(enabled());
  Record rec = suggestion();
  rec.principal = Principal{"", "alice", ""};
  EmitResult r = e->Emit(ctx_, rec);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err.message(),
            R"(aicompliance: on_behalf_of.principal.type and .id are required for action "content_generation")");
  // Validation runs before canonicalization, so there is no predicate digest either.
  EXPECT_TRUE(r.PredicateDigest.empty());
  EXPECT_TRUE(lines_->has(R"(aicompliance: WARNING: invalid ai-action predicate for method="advisor.suggest_sizing": )"
                          R"(aicompliance: on_behalf_of.principal.type)"));
  EXPECT_EQ(ledger_.count(), 0u);
}

// With no principal, the predicate gets id "unauthenticated-local" and triggers the
// stateful-action warning, yet it is still posted and attested.
TEST_F(EmitterTest, UnverifiedPrincipalIsWarnedAboutAndStillSent) {
  auto e = make(enabled());
  Record rec = suggestion();
  rec.principal.reset();
  EmitResult r = e->Emit(ctx_, rec);
  EXPECT_TRUE(r.Attested);
  EXPECT_TRUE(lines_->has(R"(aicompliance: COMPLIANCE WARNING: state-changing action "content_generation" emitted )"
                          R"(with an UNVERIFIED principal — TL will REJECT it (no verified authority); surfaced, not dropped)"));
  auto body = platform::json::Value::parse(ledger_.requests().at(0).body);
  EXPECT_EQ(body["predicate"]["on_behalf_of"]["principal"]["id"], "unauthenticated-local");
}

// Each case installs a new reply and builds a fresh emitter, so its log goes to that case's sink.
TEST_F(EmitterTest, LedgerReplies) {
  struct Case {
    std::string name;
    tests::kit::CannedReply reply;
    bool attested;
    std::string digest;
    std::string err;
    std::string line;
  };
  // 300 'x' then 9700 'y'. The client keeps 4096 bytes, so some 'y' survive, but only the first
  // 300 bytes, all 'x', may reach the log.
  const std::string big = std::string(300, 'x') + std::string(9700, 'y');
  const std::vector<Case> cases = {
      {"not json", {.status = 200, .body = "accepted"}, true, "", "", "anchored in TL"},
      {"refused", {.status = 500, .body = big}, false, "", "TL returned 500",
       "aicompliance: WARNING: TL ai-action returned 500: " + std::string(300, 'x') + " (fail-open)"},
      {"dropped", {.closeWithoutAnswer = true}, false, "", "*",
       "aicompliance: WARNING: POST ai-action to TL failed: "},
  };
  auto e = make(enabled());
  // "not json": a 200 with an unparsable body still counts as attested, with no attestation
  // digest. "dropped": the server closes without answering; the transport error text is not fixed,
  // so "*" means any error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_ = std::make_shared<Lines>();
    auto emitter = make(enabled());
    ledger_.reply("POST", "/v1/attest", c.reply);
    EmitResult r = emitter->Emit(ctx_, suggestion());
    EXPECT_EQ(r.Attested, c.attested);
    EXPECT_EQ(r.AttestationDigest, c.digest);
    // Both digests are set before post runs, so every ledger outcome still reports them.
    EXPECT_FALSE(r.SubjectDigest.empty());
    EXPECT_FALSE(r.PredicateDigest.empty());
    if (c.err == "*") {
      EXPECT_TRUE(r.Err);
    } else {
      EXPECT_EQ(r.Err ? r.Err.message() : "", c.err);
    }
    EXPECT_TRUE(lines_->has(c.line)) << lines_->text();
    // Any "yyy" in the log would mean more than the first 300 bytes were logged.
    EXPECT_FALSE(lines_->has("yyy")) << "more than 300 bytes of the reply were logged";
  }
}

// The unclosed bracket gets past New, which only trims, but fails parse_uri in post.
TEST_F(EmitterTest, UnbuildableRequestIsLogged) {
  EmitterSettings s;
  s.url = "http://[::1";
  auto e = make(s);
  EmitResult r = e->Emit(ctx_, suggestion());
  ASSERT_TRUE(r.Err);
  EXPECT_FALSE(r.Attested);
  // The subject digest is computed before post, so it is present even though nothing was sent.
  EXPECT_FALSE(r.SubjectDigest.empty());
  EXPECT_TRUE(lines_->has("aicompliance: WARNING: build request failed: ")) << lines_->text();
}

// The server delays 5 s and the emitter's timeout is 300 ms. The 3 s bound leaves slack for slow
// machines while still catching a wait for the full delay.
TEST_F(EmitterTest, SlowLedgerIsCutAtTheDeadline) {
  ledger_.reply("POST", "/v1/attest", {.delay = std::chrono::milliseconds(5000)});
  EmitterSettings s = enabled();
  s.timeout = std::chrono::milliseconds(300);
  auto e = make(s);
  auto start = std::chrono::steady_clock::now();
  EmitResult r = e->Emit(ctx_, suggestion());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(r.Err);
  EXPECT_FALSE(r.Attested);
  EXPECT_TRUE(lines_->has("(fail-open — product action proceeds)")) << lines_->text();
}

// Puts userinfo credentials into the URL. Neither the log nor Err may contain the password, even
// when the exchange fails.
TEST_F(EmitterTest, CredentialsInTheURLNeverReachTheLog) {
  EmitterSettings s = enabled();
  s.url.insert(s.url.find("//") + 2, "user:hunter2@");
  ledger_.reply("POST", "/v1/attest", {.closeWithoutAnswer = true});
  auto e = make(s);
  EmitResult r = e->Emit(ctx_, suggestion());
  ASSERT_TRUE(r.Err);
  EXPECT_FALSE(lines_->has("hunter2")) << lines_->text();
  EXPECT_EQ(r.Err.message().find("hunter2"), std::string::npos);
}

// The same OutputDigest gives the same subject. With it cleared, the seed takes the nanosecond
// clock, so two calls differ.
TEST_F(EmitterTest, SubjectDigestSeeds) {
  auto e = make(enabled());
  Record rec = suggestion();
  EXPECT_EQ(e->Emit(ctx_, rec).SubjectDigest, e->Emit(ctx_, rec).SubjectDigest);
  rec.OutputDigest.clear();
  EXPECT_NE(e->Emit(ctx_, rec).SubjectDigest, e->Emit(ctx_, rec).SubjectDigest);
  // The subject is the SHA-256 of the OutputDigest text itself, including its "sha256:" prefix.
  EXPECT_EQ(e->Emit(ctx_, suggestion()).SubjectDigest, "sha256:" + platform::crypto::sha256Hex(suggestion().OutputDigest));
}

TEST_F(EmitterTest, SigningKeyChoice) {
  run("openssl genpkey -algorithm ed25519 -out ed.pem >/dev/null");
  // A P-256 key is a valid PEM that the signer rejects, which drives the fallback path.
  run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem >/dev/null");
  EmitterSettings s = enabled();
  s.signingKey = path("ed.pem");
  auto loaded = make(s);
  EXPECT_TRUE(lines_->has("aicompliance: loaded Ed25519 signing key from " + path("ed.pem") +
                          " (keyID=" + loaded->SignerPublicKey().keyID + ")"))
      << lines_->text();
  // Loading the same file again yields the same keyID.
  EXPECT_EQ(make(s)->SignerPublicKey().keyID, loaded->SignerPublicKey().keyID);

  lines_ = std::make_shared<Lines>();
  s.signingKey = path("ec.pem");
  auto fallback = make(s);
  EXPECT_TRUE(fallback->Enabled());
  // The cause in parentheses is the exact error text from Signer::loadPEM.
  EXPECT_TRUE(lines_->has("aicompliance: WARNING: could not load signing key " + path("ec.pem") +
                          " (PRIVATE KEY holds a EC key, not Ed25519) — using ephemeral key"))
      << lines_->text();
  // The fallback is a fresh ephemeral key, so its id differs from the loaded key's.
  EXPECT_NE(fallback->SignerPublicKey().keyID, loaded->SignerPublicKey().keyID);

  // Without a key setting: ephemeral keys, a new one per emitter, and the
  // warning at most once per process.
  lines_ = std::make_shared<Lines>();
  auto a = make(enabled());
  auto b = make(enabled());
  EXPECT_NE(a->SignerPublicKey().keyID, b->SignerPublicKey().keyID);
  std::string text = lines_->text();
  std::string warning = "JORV_OSTREL_TL_SIGNING_KEY not set — using an EPHEMERAL Ed25519 key.";
  auto first = text.find(warning);
  // The warning may be absent because the once flag is process-wide and an earlier test may
  // already have used it; only a second copy fails.
  EXPECT_TRUE(first == std::string::npos || text.find(warning, first + 1) == std::string::npos) << text;
}

}  // namespace
}  // namespace ostrel::aicompliance
