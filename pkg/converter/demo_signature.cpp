#include "pkg/converter/demo_signature.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "ledger/canon/canon.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/log/log.hpp"
#include "sdk/shared/manifest_json.hpp"

namespace ostrel::converter {
namespace {

struct Free {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// The signing key of the file: an EC private key in SEC 1 form, else in
// PKCS #8 form; only P-256 is accepted.
platform::crypto::PrivateKey loadSigningKey(const std::string& path) {
  auto der = platform::crypto::readPemBlock(path);
  if (!der) return nullptr;
  platform::crypto::PrivateKey key = platform::crypto::decodePrivateKey(*der, "type-specific", "EC");
  if (!key) key = platform::crypto::decodePrivateKey(*der, "PrivateKeyInfo", nullptr);
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;

  char group[64] = {};
  std::size_t groupLen = 0;
  if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &groupLen) != 1 ||
      std::strcmp(group, SN_X9_62_prime256v1) != 0) {
    platform::log::print("WARN: demo signing key is not an ECDSA P-256 key; conversions stay unsigned");
    return nullptr;
  }
  return key;
}

std::optional<std::string> sign(EVP_PKEY* key, std::string_view data) {
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return std::nullopt;
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return std::nullopt;
  }
  sig.resize(len);
  return sig;
}

bool verify(EVP_PKEY* key, std::string_view data, std::string_view sig) {
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace

platform::json::Value toJson(const DemoManifestSignature& s) {
  platform::json::Value v = platform::json::Value::object();
  v["algorithm"] = s.algorithm;
  v["keyid"] = s.keyid;
  v["sig"] = s.sig;
  v["verified"] = s.verified;
  return v;
}

std::optional<DemoManifestSignature> signJsonWithKeyFile(const std::string& keyPath, std::string_view json) {
  platform::crypto::PrivateKey key = loadSigningKey(keyPath);
  if (!key) return std::nullopt;
  auto canonical = ledger::canon::CanonicalizeObject(json);
  if (!canonical) return std::nullopt;
  auto sig = sign(key.get(), *canonical);
  if (!sig) return std::nullopt;
  DemoManifestSignature out;
  out.sig = platform::crypto::base64Encode(*sig);
  out.verified = verify(key.get(), *canonical, *sig);
  return out;
}

std::optional<DemoManifestSignature> signManifestDemoKey(const platform::settings::Source& settings,
                                                        const sdk::shared::JorvainerManifest& manifest) {
  std::string path = settings.trimmed(kDemoSigningKeyEnv);
  if (path.empty()) return std::nullopt;
  return signJsonWithKeyFile(path, sdk::shared::encodeManifest(manifest));
}

}  // namespace ostrel::converter
