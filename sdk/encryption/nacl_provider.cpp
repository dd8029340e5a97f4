/*
 * Implements the sealed box. Encrypt draws an ephemeral X25519 key, writes its public half and a
 * random nonce at the front of the output, and encrypts the plaintext with XChaCha20-Poly1305
 * under a key from boxKey. Decrypt reads the public half and the nonce back from the same offsets
 * and derives the same key from the recipient's secret. Both go through boxKey, so they agree on
 * the derivation. GenerateKeypair draws a secret and returns both halves as hex. No method reads
 * its Context.
 */
#include "sdk/encryption/nacl_provider.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "platform/crypto/crypto.hpp"
#include "sdk/encryption/key.hpp"

namespace ostrel::sdk::encryption {
namespace {

using platform::Error;
using platform::Result;
namespace crypto = platform::crypto;

// These tie the libsodium sizes to the layout constants; with them, kMinSealedSize is 32 + 24 + 16
// = 72.
static_assert(crypto_scalarmult_BYTES == KeySize && crypto_scalarmult_SCALARBYTES == KeySize);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == NonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == KeySize);
static_assert(crypto_hash_sha256_BYTES == KeySize);
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kMinSealedSize == KeySize + NonceSize + kTagSize);

// libsodium takes unsigned char pointers. These helpers reinterpret a string's bytes in place,
// without copying.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The box key: SHA-256 of the X25519 shared secret of `secret` and `peer`;
// the shared secret is wiped before this returns. libsodium refuses the
// all-zero result of a low-order peer key.
Error boxKey(const KeyBytes& secret, const unsigned char* peer, KeyBytes& key) {
  KeyBytes shared;
  if (crypto_scalarmult(shared.data(), secret.data(), peer) != 0) {
    return Error::wrap("nacl: X25519 key exchange", Error("low-order public key gives an all-zero shared secret"));
  }
  // Hashing the raw shared secret gives the 32-byte symmetric key. Sender and recipient reach the
  // same secret from opposite halves of their key pairs.
  crypto_hash_sha256(key.data(), shared.data(), shared.size());
  return Error();
}

}  // namespace

NaClProvider::NaClProvider() {
  // Picks the fastest implementations (safe from any thread, cheap once done).
  // The primitives used here work without it, on their portable code, and
  // randomness comes from OpenSSL, so a failure costs only speed.
  if (sodium_init() < 0) return;
}

Result<std::string> NaClProvider::Encrypt(const platform::Context&, std::string_view plaintext,
                                          std::string_view recipientKey) const {
  if (recipientKey.empty()) return Error("nacl: recipient public key is required");
  if (plaintext.empty()) return Error("nacl: plaintext is required");
  KeyBytes recipient;
  if (Error e = decodeKey(recipientKey, recipient)) return Error::wrap("nacl: decode recipient key", e);

  KeyBytes ephemeral;
  if (Error e = crypto::randomFill(ephemeral.span())) return Error::wrap("nacl: generate ephemeral key", e);
  // One buffer of 72 + n bytes holds the whole message, and the ephemeral public key is written
  // straight into its first 32 bytes.
  std::string sealed(kMinSealedSize + plaintext.size(), '\0');
  unsigned char* const out = bytes(sealed);
  crypto_scalarmult_base(out, ephemeral.data());

  KeyBytes key;
  if (Error e = boxKey(ephemeral, recipient.data(), key)) return e;
  // The nonce is drawn into bytes 32 to 56 of the output, which is where Decrypt reads it.
  if (Error e = crypto::randomFill({out + KeySize, NonceSize})) return Error::wrap("nacl: generate nonce", e);
  // Ciphertext and tag are written from offset 56. With no additional data and a 16-byte tag they
  // fill the buffer exactly; for example, 5 bytes of plaintext give a 77-byte message.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + KeySize + NonceSize, nullptr, bytes(plaintext), plaintext.size(),
                                             nullptr, 0, nullptr, out + KeySize, key.data());
  return sealed;
}

Result<std::string> NaClProvider::Decrypt(const platform::Context&, std::string_view ciphertext,
                                          std::string_view privateKey) const {
  if (privateKey.empty()) return Error("nacl: private key is required");
  if (ciphertext.empty()) return Error("nacl: ciphertext is required");
  KeyBytes secret;
  if (Error e = decodeKey(privateKey, secret)) return Error::wrap("nacl: decode private key", e);
  // The key is decoded before the length check, so a bad key is reported even for a short
  // ciphertext.
  if (ciphertext.size() < kMinSealedSize) {
    return Error(fmt::format("nacl: ciphertext too short (need at least {} bytes, got {})", kMinSealedSize,
                             ciphertext.size()));
  }

  KeyBytes key;
  // The first 32 bytes of the ciphertext are the sender's ephemeral public key.
  if (Error e = boxKey(secret, bytes(ciphertext), key)) return e;
  const std::string_view box = ciphertext.substr(KeySize + NonceSize);
  // The length check above guarantees box.size() >= 16, so this size is never negative. A 72-byte
  // input either opens to an empty string or fails authentication.
  std::string plaintext(box.size() - kTagSize, '\0');
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes(plaintext), nullptr, nullptr, bytes(box), box.size(), nullptr,
                                                 0, bytes(ciphertext) + KeySize, key.data()) != 0) {
    return Error::wrap("nacl: decryption failed (wrong key or corrupted)", Error("message authentication failed"));
  }
  return plaintext;
}

Result<Keypair> NaClProvider::GenerateKeypair(const platform::Context&) const {
  KeyBytes secret;
  if (Error e = crypto::randomFill(secret.span())) return Error::wrap("nacl: generate private key", e);
  KeyBytes publicKey;
  crypto_scalarmult_base(publicKey.data(), secret.data());
  const auto hex = [](const KeyBytes& k) {
    return crypto::hexEncode({reinterpret_cast<const char*>(k.data()), k.size()});
  };
  return Keypair(hex(publicKey), hex(secret));
}

}  // namespace ostrel::sdk::encryption
