// Principal tokens for the controller: a compact JWS (ES256) over a
// JorvClaims record, signed with a P-256 key read from a PEM file.
//
//   auto key = loadControllerSigningKey(path);               // read and parsed on every mint
//   auto token = signJorvClaimsES256(*key, "ostrel-api-1", claims);
//
// The header is {"alg":"ES256","kid":<kid>,"typ":"JWT"} in that order; the
// signature is R followed by S, 32 big-endian bytes each, as RFC 7518 asks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/identity/identity.hpp"
#include "platform/errors/result.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace ostrel::identity {

// An EC private key as the file held it (any curve; signing checks for P-256).
class SigningKey {
 public:
  explicit SigningKey(EVP_PKEY* key);  // takes ownership
  EVP_PKEY* get() const { return key_.get(); }

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// The first PEM block of `path` as a SEC 1 EC key, else as PKCS #8. Errors:
// "reading principal key: <cause>", "principal key: no PEM block in <path>",
// "principal key: parse: <cause>", "principal key: expected *ecdsa.PrivateKey,
// got <type>" (a PKCS #8 key of another kind: *rsa.PrivateKey,
// ed25519.PrivateKey, ...).
platform::Result<SigningKey> loadControllerSigningKey(const std::string& path);

// The compact token; a key off P-256 or a failed signature gives
// "signing principal assertion: <cause>".
platform::Result<std::string> signJorvClaimsES256(const SigningKey& key, std::string_view kid,
                                                  const JorvClaims& claims);

}  // namespace ostrel::identity
