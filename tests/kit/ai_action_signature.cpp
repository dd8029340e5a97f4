/*
 * Checks an envelope's signature with outside tools in a scratch directory, each step's file
 * feeding the next. The predicate is written out, a node script turns it into canonical text,
 * openssl hashes that text into a digest, and the first signature is base64-decoded and verified
 * against the digest using the public half of the key file. The first step that yields nothing
 * usable returns a short reason instead of openssl's answer.
 */
#include "tests/kit/ai_action_signature.hpp"

#include <cstdlib>

#include "tests/kit/shell.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests::kit {
namespace {

// Single quotes make the shell take a path with spaces as one word.
std::string q(const std::string& s) { return "'" + s + "'"; }

}  // namespace

std::string verifyAIActionSignature(const platform::json::Value& envelope, const std::filesystem::path& signingKeyPem) {
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  const std::string peers = std::string(source ? source : ".") + "/tests/peers";
  TempDir work("ai-action-signature");
  work.write("predicate.json", envelope["predicate"].dump() + "\n");
  auto canon = platform::json::decodeBody(
      shellOutput("cd " + q(peers) + " && node canonicalize_check.mjs < " + q((work / "predicate.json").string())));
  if (!canon || !(*canon)["out"].is_string()) return "the canonicalize peer gave no text";
  work.write("canonical.txt", (*canon)["out"].get<std::string>());
  const std::string w = work.path().string() + "/";
  shellOutput("openssl dgst -sha256 -binary " + q(w + "canonical.txt") + " > " + q(w + "digest.bin"));
  // Any size other than 32 bytes means the hash step did not leave a SHA-256 digest.
  if (work.read("digest.bin").size() != 32) return "no SHA-256 digest";
  const auto& signatures = envelope["signatures"];
  if (!signatures.is_array() || signatures.empty() || !signatures[0]["signature"].is_string()) return "no signature";
  work.write("sig.b64", signatures[0]["signature"].get<std::string>());
  // The steps are joined by &&, so the chain stops at the first failing command. 2>&1 puts
  // openssl's error text into the returned string, so a failed verification explains itself.
  return shellOutput("openssl pkey -in " + q(signingKeyPem.string()) + " -pubout -out " + q(w + "pub.pem") +
               " && openssl base64 -d -A -in " + q(w + "sig.b64") + " -out " + q(w + "sig.bin") +
               " && openssl pkeyutl -verify -rawin -pubin -inkey " + q(w + "pub.pem") + " -in " + q(w + "digest.bin") +
               " -sigfile " + q(w + "sig.bin") + " 2>&1");
}

}  // namespace ostrel::tests::kit
