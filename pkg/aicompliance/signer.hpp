// The Ed25519 key that signs AI-action envelopes (RFC 8032, plain variant).
//
// A key is loaded from a PEM file ("PRIVATE KEY" in PKCS #8 form holding an
// Ed25519 key, or "ED25519 PRIVATE KEY" holding the 32-byte seed) or
// generated for the life of the process. Immutable; safe on any number of
// threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace ostrel::aicompliance {

class Signer {
 public:
  // Reads the first PEM block of the file at `path`. Errors:
  //   the read error; "no PEM block in <path>"; "ED25519 PRIVATE KEY must be 32 bytes";
  //   "PRIVATE KEY is not a valid PKCS #8 key"; "PRIVATE KEY holds a <type> key, not Ed25519";
  //   "unsupported PEM type <quoted type>".
  static platform::Result<Signer> loadPEM(const std::string& path);
  // A fresh key pair from the system's cryptographic random source.
  static platform::Result<Signer> generate();

  // The 64-byte signature over `message`.
  platform::Result<std::string> sign(std::string_view message) const;

  const std::string& publicKey() const { return pub_; }  // 32 raw bytes
  const std::string& keyID() const { return keyID_; }    // hex of the first 8 bytes of SHA-256(pub)

 private:
  static platform::Result<Signer> fromKey(EVP_PKEY* key);  // takes ownership
  std::shared_ptr<EVP_PKEY> key_;
  std::string pub_;
  std::string keyID_;
};

}  // namespace ostrel::aicompliance
