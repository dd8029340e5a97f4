/*
 * Loads or generates an Ed25519 private key through OpenSSL and signs messages with it. Each
 * construction path ends in fromKey. fromKey takes ownership of the key, extracts the 32-byte
 * public key and derives a key id from it. sign then does one-shot Ed25519 signing and returns 64
 * bytes. Errors carry the text of the first queued OpenSSL error.
 */
#include "pkg/aicompliance/signer.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/crypto/crypto.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::aicompliance {
namespace {

constexpr std::size_t kSeedBytes = 32;

// Takes the oldest queued error and clears the rest, so later calls do not report old failures. An
// empty queue gives "unknown error".
std::string opensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

platform::Result<Signer> Signer::fromKey(EVP_PKEY* key) {
  Signer s;
  // Ownership is taken before the public-key check, so the key is freed even when this returns an
  // error.
  s.key_.reset(key, &EVP_PKEY_free);
  unsigned char pub[32];
  std::size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != sizeof pub)
    return platform::Error("ed25519 public key: " + opensslError());
  s.pub_.assign(reinterpret_cast<char*>(pub), len);
  // The key id is the hex of the first 8 bytes of SHA-256 over the raw public key: 16 hex
  // characters.
  s.keyID_ = platform::crypto::hexEncode(std::string_view(
      reinterpret_cast<const char*>(platform::crypto::sha256(s.pub_).data()), 8));
  return s;
}

platform::Result<Signer> Signer::loadPEM(const std::string& path) {
  auto block = platform::crypto::readPemBlock(path);
  if (!block) return block.error();
  EVP_PKEY* key = nullptr;
  if (block->label() == "ED25519 PRIVATE KEY") {
    // A raw seed block must be exactly 32 bytes; any other size is refused before OpenSSL sees it.
    if (block->size() != kSeedBytes) return platform::Error("ED25519 PRIVATE KEY must be 32 bytes");
    key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, block->data(), block->size());
  } else if (block->label() == "PRIVATE KEY") {
    const unsigned char* p = block->data();
    // Parses a PKCS #8 DER key of any type. The type is checked next, and a key that is not
    // Ed25519 is freed.
    key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(block->size()));
    if (key == nullptr) {
      ERR_clear_error();
      return platform::Error("PRIVATE KEY is not a valid PKCS #8 key");
    }
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
      std::string type = EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key) : "unknown";
      EVP_PKEY_free(key);
      return platform::Error("PRIVATE KEY holds a " + type + " key, not Ed25519");
    }
  } else {
    return platform::Error("unsupported PEM type " + platform::strfmt::quote(block->label()));
  }
  // Catches a failed raw-key import; the PKCS #8 branch has already returned when its own key was
  // null.
  if (key == nullptr) return platform::Error("ed25519 key: " + opensslError());
  return fromKey(key);
}

platform::Result<Signer> Signer::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return platform::Error(opensslError());
  return fromKey(key);
}

platform::Result<std::string> Signer::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 takes no separate digest, so init passes null for it and the whole message is signed
  // in one EVP_DigestSign call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1) {
    return platform::Error("ed25519 sign: " + opensslError());
  }
  return std::string(reinterpret_cast<char*>(sig), len);
}

}  // namespace ostrel::aicompliance
