#include "common/identity/token.hpp"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>

#include "platform/crypto/crypto.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/json/json.hpp"

namespace ostrel::identity {
namespace {

using platform::Error;

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// The key type as the controller's peers name it in their messages.
std::string keyTypeName(const EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS")) return "*rsa.PrivateKey";
  if (EVP_PKEY_is_a(key, "ED25519")) return "ed25519.PrivateKey";
  if (EVP_PKEY_is_a(key, "X25519")) return "*ecdh.PrivateKey";
  const char* name = EVP_PKEY_get0_type_name(key);
  return name != nullptr ? name : "unknown";
}

bool onP256(const EVP_PKEY* key) {
  char group[64] = {};
  std::size_t len = 0;
  return EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1 && std::strcmp(group, SN_X9_62_prime256v1) == 0;
}

platform::Result<std::string> signRaw(EVP_PKEY* key, std::string_view input) {
  if (!EVP_PKEY_is_a(key, "EC") || !onP256(key)) return Error("key is not on curve P-256");
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data, input.size()) != 1) {
    return Error("ECDSA signing failed");
  }
  std::string der(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len, data, input.size()) != 1) {
    return Error("ECDSA signing failed");
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Owned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
  if (!sig) return Error("ECDSA signature not decodable");
  std::string raw(64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32) {
    return Error("ECDSA signature out of range");
  }
  return raw;
}

}  // namespace

SigningKey::SigningKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}

platform::Result<SigningKey> loadControllerSigningKey(const std::string& path) {
  auto block = platform::crypto::readPemBlock(path);
  if (!block) {
    if (block.error().message().starts_with("no PEM block in ")) return Error("principal key: no PEM block in " + path);
    return Error::wrap("reading principal key", block.error());
  }
  using platform::crypto::decodePrivateKey;
  if (auto sec1 = decodePrivateKey(*block, "type-specific", "EC")) return SigningKey(sec1.release());
  EVP_PKEY* pkcs8 = decodePrivateKey(*block, "PrivateKeyInfo", nullptr).release();
  if (pkcs8 == nullptr) return Error("principal key: parse: not a PKCS #8 private key");
  SigningKey key(pkcs8);
  if (!EVP_PKEY_is_a(pkcs8, "EC")) return Error("principal key: expected *ecdsa.PrivateKey, got " + keyTypeName(pkcs8));
  return key;
}

platform::Result<std::string> signJorvClaimsES256(const SigningKey& key, std::string_view kid,
                                                  const JorvClaims& claims) {
  auto header = platform::json::Value::object();
  header["alg"] = "ES256";
  header["kid"] = std::string(kid);
  header["typ"] = "JWT";
  std::string headerJson, claimsJson;
  platform::json::appendTo(headerJson, header);
  platform::json::appendTo(claimsJson, toJson(claims));
  std::string token = platform::crypto::base64RawUrlEncode(headerJson) + "." +
                      platform::crypto::base64RawUrlEncode(claimsJson);
  auto sig = signRaw(key.get(), token);
  if (!sig) return Error::wrap("signing principal assertion", sig.error());
  return token + "." + platform::crypto::base64RawUrlEncode(*sig);
}

}  // namespace ostrel::identity
