// The NaCl provider: an anonymous sealed box from X25519 key agreement and
// XChaCha20-Poly1305 (libsodium).
//
// A sealed message is, in bytes:
//   [0, 32)   the sender's ephemeral X25519 public key
//   [32, 56)  the random XChaCha20-Poly1305 nonce
//   [56, end) the ciphertext of the plaintext and its 16-byte Poly1305 tag
// The symmetric key is SHA-256 of the 32-byte X25519 shared secret alone; no
// additional data is authenticated. A plaintext of n bytes (n >= 1) seals to
// n + 72 bytes. Keys are decoded by decodeKey (key.hpp); private keys,
// shared secrets and derived keys are wiped after use.
//
// Errors, besides the empty-argument checks ("nacl: recipient public key is
// required", "nacl: plaintext is required", "nacl: private key is required",
// "nacl: ciphertext is required"):
//   "nacl: decode recipient key: <cause>", "nacl: decode private key: <cause>"
//   "nacl: X25519 key exchange: <cause>"   (a low-order public key gives an
//                                           all-zero shared secret, refused)
//   "nacl: ciphertext too short (need at least 72 bytes, got <n>)"
//   "nacl: decryption failed (wrong key or corrupted): <cause>"
//   "nacl: generate ephemeral key: <cause>", "nacl: generate nonce: <cause>",
//   "nacl: generate private key: <cause>"  (a failing random source)
#pragma once

#include "sdk/encryption/provider.hpp"

namespace ostrel::sdk::encryption {

// The shortest sealed message: public key, nonce and tag of an empty box.
inline constexpr std::size_t kMinSealedSize = KeySize + NonceSize + 16;

class NaClProvider final : public SecretProvider {
 public:
  NaClProvider();

  platform::Result<std::string> Decrypt(const platform::Context& ctx, std::string_view ciphertext,
                                        std::string_view privateKey) const override;
  platform::Result<std::string> Encrypt(const platform::Context& ctx, std::string_view plaintext,
                                        std::string_view recipientKey) const override;
  // Both keys as 64 lower-case hex digits.
  platform::Result<Keypair> GenerateKeypair(const platform::Context& ctx) const override;
  std::string_view Name() const override { return "nacl"; }
};

}  // namespace ostrel::sdk::encryption
