// Loading private keys, certificates and key pairs from PEM files. Key bytes
// are held in buffers that are wiped (OPENSSL_cleanse) when they go away; the
// file's text and OpenSSL's decoding buffers are wiped as soon as the key is
// out of them. Files are read up to 1 MiB.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/types.h>

#include "platform/errors/result.hpp"

namespace ostrel::platform::crypto {

// The first PEM block of a file.
class PemBlock {
 public:
  PemBlock(std::string label, std::string_view der);

  // The block's label, e.g. "PRIVATE KEY" or "EC PRIVATE KEY".
  const std::string& label() const { return label_; }
  // The decoded (DER) bytes.
  std::string_view der() const { return *der_; }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(der_->data()); }
  std::size_t size() const { return der_->size(); }

 private:
  struct Wipe {
    void operator()(std::string* bytes) const;
  };
  std::string label_;
  std::unique_ptr<std::string, Wipe> der_;
};

// Reads the file at `path` and decodes its first PEM block, whatever its
// label. Errors: "open <path>: <cause>", "read <path>: <cause>",
// "no PEM block in <path>".
Result<PemBlock> readPemBlock(const std::string& path);

// An owned OpenSSL key.
struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyFree>;

// Decodes the DER bytes of `block` as a private key of `structure`
// ("type-specific": SEC 1 for EC keys; "PrivateKeyInfo": PKCS #8) and of
// `keyType` ("EC"; nullptr accepts any kind). Empty when they are not one.
PrivateKey decodePrivateKey(const PemBlock& block, const char* structure, const char* keyType);

// A text that is wiped when it goes away (key material in PEM form).
class SecretText {
 public:
  explicit SecretText(std::string text = {}) : text_(std::move(text)) {}
  ~SecretText();
  SecretText(SecretText&& other) noexcept : text_(std::exchange(other.text_, {})) {}
  SecretText& operator=(SecretText&&) = delete;
  SecretText(const SecretText&) = delete;
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// The certificates of a PEM bundle at `path`, each one that OpenSSL parses
// written again in PEM form; blocks of other kinds and broken blocks are
// skipped, so a damaged block never hides the good ones after it. `count` is
// 0 when the file holds no certificate. Errors: "open <path>: <cause>",
// "read <path>: <cause>".
struct CertificateBundle {
  std::string pem;
  int count = 0;
};
Result<CertificateBundle> readCertificates(const std::string& path);

// A certificate chain (the leaf first) and its private key, checked to match.
// Errors: those of readCertificates, "no certificate in <path>", "no private
// key in <path>", "private key in <keyPath> does not match certificate
// <certPath>".
struct KeyPair {
  std::string certChainPem;
  SecretText keyPem;  // PKCS#8
};
Result<KeyPair> readKeyPair(const std::string& certPath, const std::string& keyPath);

}  // namespace ostrel::platform::crypto
