/*
 * Produces the subject digest and the signed JSON envelope that the emitter posts. The signature
 * covers the predicate's raw canonical digest. The envelope carries the predicate, scheme, one
 * signature block, the subject digest and the trust level.
 */
#include "pkg/aicompliance/envelope.hpp"

#include <chrono>

#include "platform/crypto/crypto.hpp"
#include "platform/json/json.hpp"

namespace ostrel::aicompliance {

// Seeds from the output digest text, so the same output always gives the same subject. Without
// one, the method and the current nanosecond clock make each call differ.
std::string subjectDigest(const Record& rec) {
  std::string seed = rec.OutputDigest;
  if (seed.empty()) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    seed = rec.Method + ":" + std::to_string(ns);
  }
  return "sha256:" + platform::crypto::sha256Hex(seed);
}

platform::Result<std::string> buildEnvelope(const Predicate& p, const CanonicalDigest& digest,
                                            const std::string& subject, const Signer& signer,
                                            std::string_view issuer) {
  // Signs the raw digest bytes, not their hex text; the emitter test verifies the signature over
  // the 32 binary bytes.
  std::string_view raw(reinterpret_cast<const char*>(digest.raw.data()), digest.raw.size());
  auto sig = signer.sign(raw);
  if (!sig) return sig.error();

  platform::json::Value signature = platform::json::Value::object();
  signature["algorithm"] = "ed25519";
  signature["issuer"] = std::string(issuer);
  signature["keyid"] = signer.keyID();
  signature["public_key"] = platform::crypto::base64Encode(signer.publicKey());
  signature["signature"] = platform::crypto::base64Encode(*sig);

  platform::json::Value env = platform::json::Value::object();
  env["predicate"] = ledger::types::toJson(p);
  env["scheme"] = kScheme;
  // One signature per envelope, holding the signer's key id and Base64 public key so that a
  // verifier needs nothing else.
  env["signatures"] = platform::json::Value::array({std::move(signature)});
  env["subject_digest"] = subject;
  env["trust_level"] = p.trust_level;
  std::string out;
  platform::json::appendTo(out, env);
  return out;
}

}  // namespace ostrel::aicompliance
