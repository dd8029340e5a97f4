#include "pkg/aicompliance/signer.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/crypto/crypto.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::aicompliance {
namespace {

constexpr std::size_t kSeedBytes = 32;

std::string opensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

platform::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return platform::Error("read " + path + ": " + std::strerror(errno));
  return s.str();
}

struct PemBlock {
  std::string type;
  std::string bytes;
};

std::optional<PemBlock> firstPemBlock(const std::string& text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  PemBlock b{name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))};
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_cleanse(data, static_cast<std::size_t>(len));
  OPENSSL_free(data);
  return b;
}

}  // namespace

platform::Result<Signer> Signer::fromKey(EVP_PKEY* key) {
  Signer s;
  s.key_.reset(key, &EVP_PKEY_free);
  unsigned char pub[32];
  std::size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != sizeof pub)
    return platform::Error("ed25519 public key: " + opensslError());
  s.pub_.assign(reinterpret_cast<char*>(pub), len);
  s.keyID_ = platform::crypto::hexEncode(std::string_view(
      reinterpret_cast<const char*>(platform::crypto::sha256(s.pub_).data()), 8));
  return s;
}

platform::Result<Signer> Signer::loadPEM(const std::string& path) {
  auto text = readFile(path);
  if (!text) return text.error();
  auto block = firstPemBlock(*text);
  OPENSSL_cleanse(text->data(), text->size());
  if (!block) return platform::Error("no PEM block in " + path);
  std::string& der = block->bytes;
  EVP_PKEY* key = nullptr;
  if (block->type == "ED25519 PRIVATE KEY") {
    if (der.size() != kSeedBytes) return platform::Error("ED25519 PRIVATE KEY must be 32 bytes");
    key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(der.data()),
                                       der.size());
  } else if (block->type == "PRIVATE KEY") {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (key == nullptr) {
      ERR_clear_error();
      OPENSSL_cleanse(der.data(), der.size());
      return platform::Error("PRIVATE KEY is not a valid PKCS #8 key");
    }
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
      std::string type = EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key) : "unknown";
      EVP_PKEY_free(key);
      OPENSSL_cleanse(der.data(), der.size());
      return platform::Error("PRIVATE KEY holds a " + type + " key, not Ed25519");
    }
  } else {
    return platform::Error("unsupported PEM type " + platform::strfmt::quote(block->type));
  }
  OPENSSL_cleanse(der.data(), der.size());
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
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1) {
    return platform::Error("ed25519 sign: " + opensslError());
  }
  return std::string(reinterpret_cast<char*>(sig), len);
}

}  // namespace ostrel::aicompliance
