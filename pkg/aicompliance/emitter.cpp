/*
 * Turns settings into an immutable Emitter that sends one signed ai-action envelope per record to
 * the ledger's /v1/attest endpoint. New makes the emitter disabled when a disable word is set or
 * the URL is empty after trimming. Only an enabled emitter gets a signing key, through newSigner,
 * and an HTTP client. Emit validates and digests the predicate on every emitter. When the emitter
 * is enabled, Emit then adds the subject digest, signs through buildEnvelope and hands the text to
 * post. post reports the outcome in EmitResult instead of failing the caller.
 */
#include "pkg/aicompliance/emitter.hpp"

#include <unistd.h>

#include <climits>
#include <mutex>

#include <boost/url/parse.hpp>

#include "ledger/ledger/escape.hpp"
#include "pkg/aicompliance/envelope.hpp"
#include "platform/json/json.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::aicompliance {
namespace {

// These names are what EmitterSettings::read looks up and what log lines quote; the token's name
// is written inline in read.
constexpr const char* kDisableEnv = "JORV_AI_COMPLIANCE_DISABLE";
constexpr const char* kURLEnv = "JORV_OSTREL_TL_URL";
constexpr const char* kSigningKeyEnv = "JORV_OSTREL_TL_SIGNING_KEY";
// At most this much of the ledger's reply is kept; 300 bytes of it are logged.
constexpr std::size_t kMaxReplyBytes = 4096;
constexpr std::size_t kLoggedReplyBytes = 300;

// It is process-wide, so the missing-key warning prints once per process however many emitters are
// built. It goes through the logger of whichever emitter reaches it first.
std::once_flag ephemeralWarning;

// Returns the key loaded from keyPath, or a freshly generated one when the path is empty or the
// file cannot be loaded. A bad key file is logged, not returned as an error. Only a generation
// failure is returned, and that makes New fail.
platform::Result<Signer> newSigner(const platform::log::Logger& log, const std::string& keyPath) {
  if (!keyPath.empty()) {
    auto loaded = Signer::loadPEM(keyPath);
    if (loaded) {
      log.printf("aicompliance: loaded Ed25519 signing key from {} (keyID={})", keyPath, loaded->keyID());
      return std::move(*loaded);
    }
    // This warning is logged on every attempt, unlike the once-only warning for an empty path; a
    // non-Ed25519 key file ends up here.
    log.printf("aicompliance: WARNING: could not load signing key {} ({}) — using ephemeral key", keyPath,
               loaded.error());
  } else {
    std::call_once(ephemeralWarning, [&] {
      log.printf(
          "aicompliance: WARNING: {} not set — using an EPHEMERAL Ed25519 key. TL will not accept signed rows above "
          "trust=dev until this key is registered as a trust anchor. Provision a durable key in BR-operated "
          "deployments.",
          kSigningKeyEnv);
    });
  }
  auto generated = Signer::generate();
  if (!generated) {
    log.printf("aicompliance: generate ephemeral ed25519 key: {}", generated.error());
    return generated.error();
  }
  return std::move(*generated);
}

}  // namespace

// Each value is read as raw text; trimming and the true-word check happen later in New.
EmitterSettings EmitterSettings::read(const platform::settings::Source& source) {
  EmitterSettings s;
  s.disable = source.text(kDisableEnv);
  s.url = source.text(kURLEnv);
  s.token = source.text("JORV_OSTREL_TL_TOKEN");
  s.signingKey = source.text(kSigningKeyEnv);
  // The buffer is zeroed and gethostname gets one byte less than its size, so the last byte stays
  // zero and host stays terminated even if the name is cut. If the call fails, hostname stays
  // empty and New falls back to the fixed node id.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) s.hostname = host;
  return s;
}

platform::Result<std::shared_ptr<const Emitter>> Emitter::New(platform::log::Logger logger,
                                                               const EmitterSettings& settings) {
  // Uses new because the constructor is private. The emitter starts disabled, with no signer and
  // an empty URL.
  std::shared_ptr<Emitter> e(new Emitter(std::move(logger)));
  const auto& log = e->logger_;
  // Checked before the URL, so a disable word wins even when a URL is set.
  if (platform::settings::isTrueWord(settings.disable)) {
    log.printf("aicompliance: disabled via {}", kDisableEnv);
    return std::shared_ptr<const Emitter>(std::move(e));
  }
  // Trimmed like the start-up gate trims it, so both agree on "set".
  std::string url(platform::strfmt::trimSpace(settings.url));
  while (!url.empty() && url.back() == '/') url.pop_back();
  // A URL made only of blanks and slashes, such as " / ", is empty by this point.
  if (url.empty()) {
    log.printf("aicompliance: {} not set — AI-action attestation disabled (labels + oversight still enforced)",
               kURLEnv);
    return std::shared_ptr<const Emitter>(std::move(e));
  }
  e->url_ = std::move(url);
  e->token_ = settings.token;
  // The node id goes into the predicate and into the signature's issuer URN.
  e->nodeID_ = settings.hostname.empty() ? "jorv-ostrel-unknown" : settings.hostname;
  auto signer = newSigner(log, settings.signingKey);
  // Failing to generate a key is the only way New fails.
  if (!signer) return signer.error();
  e->signer_ = std::move(*signer);
  e->timeout_ = settings.timeout;
  // Replies are cut to kMaxReplyBytes rather than rejected, so an overlong error body can still be
  // logged.
  e->http_ = platform::httpclient::Client({.timeout = settings.timeout,
                                           .maxBody = kMaxReplyBytes,
                                           .truncateBody = true,
                                           .followRedirects = true});
  // Set last, after every field that the enabled path of Emit reads has been filled in.
  e->enabled_ = true;
  // The URL is redacted so credentials in its userinfo part stay out of the log.
  log.printf("aicompliance: AI-action attestation ENABLED (url={} scheme={} keyID={})", ledger::redactURL(e->url_),
             kScheme, e->signer_->keyID());
  return std::shared_ptr<const Emitter>(std::move(e));
}

Emitter::PublicKey Emitter::SignerPublicKey() const {
  // Disabled emitters have no signer, so both fields come back empty.
  if (!signer_) return {};
  return {platform::crypto::base64Encode(signer_->publicKey()), signer_->keyID()};
}

// Validation and the predicate digest run whether or not the emitter is enabled; every later step
// needs enabled_. Each failure sets result.Err and returns early, which leaves Attested false.
EmitResult Emitter::Emit(const platform::Context& ctx, const Record& rec) const {
  using platform::strfmt::quote;
  EmitResult result;
  Predicate predicate = buildPredicate(nodeID_, rec);
  // An invalid predicate yields no digests at all, and nothing is sent.
  if (auto err = Validate(predicate)) {
    logger_.printf("aicompliance: WARNING: invalid ai-action predicate for method={}: {} (not emitted)",
                   quote(rec.Method), err);
    result.Err = err;
    return result;
  }
  // This only warns. The predicate is still signed and posted, and the ledger's answer decides the
  // outcome.
  if (IsStateful(predicate.action.type) && predicate.on_behalf_of &&
      predicate.on_behalf_of->principal.type == "unauthenticated") {
    logger_.printf(
        "aicompliance: COMPLIANCE WARNING: state-changing action {} emitted with an UNVERIFIED principal — TL will "
        "REJECT it (no verified authority); surfaced, not dropped",
        quote(predicate.action.type));
  }
  // Computed before the enabled check so that a disabled emitter still returns the predicate
  // digest.
  auto digest = canonicalDigest(predicate);
  if (!enabled_) {
    // A disabled emitter returns here with only the predicate digest; SubjectDigest and
    // AttestationDigest stay empty.
    if (digest) result.PredicateDigest = digest->text;
    return result;
  }
  if (!digest) {
    logger_.printf("aicompliance: WARNING: canonicalize failed for method={}: {} (fail-open)", quote(rec.Method),
                   digest.error());
    result.Err = digest.error();
    return result;
  }
  result.PredicateDigest = digest->text;
  // Set before anything is sent, so the subject digest is present even when posting fails later.
  result.SubjectDigest = subjectDigest(rec);
  // The issuer URN is built from the node id; a host named node-a gives urn:jorv:ostrel-ai:node-a.
  auto envelope = buildEnvelope(predicate, *digest, result.SubjectDigest, *signer_, "urn:jorv:ostrel-ai:" + nodeID_);
  if (!envelope) {
    logger_.printf("aicompliance: WARNING: marshal envelope failed: {} (fail-open)", envelope.error());
    result.Err = envelope.error();
    return result;
  }
  return post(ctx, rec, std::move(result), std::move(*envelope));
}

// Takes result by value with both digests already set. It returns that result with Attested and
// AttestationDigest filled in on success, or with Err set on failure.
EmitResult Emitter::post(const platform::Context& ctx, const Record& rec, EmitResult result,
                         std::string envelope) const {
  platform::httpclient::Request req{.method = "POST", .url = url_ + "/v1/attest", .body = std::move(envelope)};
  const std::string safeURL = ledger::redactURL(req.url);
  // Checks the URL before sending. The error quotes the redacted form, so credentials stay out of
  // both Err and the log.
  if (auto parsed = boost::urls::parse_uri(req.url); !parsed) {
    result.Err = platform::Error("parse " + platform::strfmt::quote(safeURL) + ": " + parsed.error().message());
    logger_.printf("aicompliance: WARNING: build request failed: {} (fail-open)", result.Err);
    return result;
  }
  req.headers.set("Content-Type", "application/json");
  // When the token is empty, no Authorization header is sent.
  if (!token_.empty()) req.headers.set("Authorization", "Bearer " + token_);

  // The exchange is bounded by timeout_ through a derived context, on top of any limit ctx already
  // carries.
  auto resp = http_.send(ctx.withTimeout(timeout_), req);
  if (!resp) {
    // Transport errors may quote the URL, so the URL is redacted inside the message.
    result.Err = platform::Error(ledger::redactURLIn(resp.error().message(), req.url));
    logger_.printf("aicompliance: WARNING: POST ai-action to TL failed: {} (fail-open — product action proceeds)",
                   result.Err);
    return result;
  }
  // Any status outside 200 to 299 counts as a refusal. Only the first 300 bytes of the reply are
  // logged, and the client has already cut it to 4096.
  if (resp->status < 200 || resp->status > 299) {
    logger_.printf("aicompliance: WARNING: TL ai-action returned {}: {} (fail-open)", resp->status,
                   std::string_view(resp->body).substr(0, kLoggedReplyBytes));
    result.Err = platform::Error("TL returned " + std::to_string(resp->status));
    return result;
  }
  // A body that is not the expected record still counts as accepted.
  if (auto body = platform::json::decodeBody(resp->body); body && body->is_object()) {
    platform::json::ObjectReader reader(*body);
    std::string id;
    if (!reader.text("digest", result.AttestationDigest) || !reader.text("id", id)) result.AttestationDigest.clear();
  }
  // Reached for every 2xx status, whatever the body held.
  result.Attested = true;
  logger_.printf("aicompliance: ai-action anchored in TL (method={} outcome={} attestation={} subject={})",
                 platform::strfmt::quote(rec.Method), platform::strfmt::quote(rec.Outcome), result.AttestationDigest,
                 result.SubjectDigest);
  return result;
}

}  // namespace ostrel::aicompliance
