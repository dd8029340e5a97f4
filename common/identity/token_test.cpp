#include "common/identity/token.hpp"

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "platform/json/json.hpp"
#include "tests/kit/signing_test_keys.hpp"

namespace ostrel::identity {
namespace {

using testkeys::KeyKind;

const JorvClaims kClaims{.sub = "ostrel-api",
                                   .tenant = "acme",
                                   .role = {"admin"},
                                   .assurance = {"high"},
                                   .iss = "ostrel-api.local",
                                   .iat = 1700000000,
                                   .exp = 1700000060};

TEST(LoadControllerSigningKey, RefusesWhatIsNotAnEcdsaKey) {
  tests::kit::TempDir dir;
  ASSERT_TRUE(testkeys::makeKey(KeyKind::ed25519Pkcs8, dir / "ed.pem"));
  ASSERT_TRUE(testkeys::makeKey(KeyKind::rsaPkcs8, dir / "rsa.pem"));
  ASSERT_TRUE(testkeys::makeKey(KeyKind::p256Sec1, dir / "good.pem"));
  const std::string good = dir.read("good.pem");
  dir.write("truncated.pem", good.substr(0, good.size() / 2));
  dir.write("plain.txt", "not a key\n");
  dir.write("garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  const std::string d = dir.path().string();
  struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {"missing.pem", "reading principal key: open " + d + "/missing.pem: No such file or directory"},
      {"plain.txt", "principal key: no PEM block in " + d + "/plain.txt"},
      {"truncated.pem", "principal key: no PEM block in " + d + "/truncated.pem"},
      {"garbage.pem", "principal key: parse: not a PKCS #8 private key"},
      {"ed.pem", "principal key: expected *ecdsa.PrivateKey, got ed25519.PrivateKey"},
      {"rsa.pem", "principal key: expected *ecdsa.PrivateKey, got *rsa.PrivateKey"},
  };
  for (const auto& c : cases) {
    auto key = loadControllerSigningKey(d + "/" + c.file);
    ASSERT_FALSE(key) << c.file;
    EXPECT_EQ(key.error().message(), c.want);
  }
}

TEST(SignJorvClaimsES256, P384LoadsButCannotSign) {
  tests::kit::TempDir dir;
  ASSERT_TRUE(testkeys::makeKey(KeyKind::p384Sec1, dir / "p384.pem"));
  auto key = loadControllerSigningKey((dir / "p384.pem").string());
  ASSERT_TRUE(key) << key.error().message();
  auto token = signJorvClaimsES256(*key, "k", kClaims);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "signing principal assertion: key is not on curve P-256");
}

TEST(SignJorvClaimsES256, CompactTokenFromSec1AndPkcs8Keys) {
  for (KeyKind kind : {KeyKind::p256Sec1, KeyKind::p256Pkcs8}) {
    tests::kit::TempDir dir;
    ASSERT_TRUE(testkeys::makeKey(kind, dir / "key.pem"));
    auto key = loadControllerSigningKey((dir / "key.pem").string());
    ASSERT_TRUE(key) << key.error().message();
    auto token = signJorvClaimsES256(*key, "kid-<1>", kClaims);
    ASSERT_TRUE(token) << token.error().message();

    const std::size_t a = token->find('.'), b = token->rfind('.');
    ASSERT_NE(a, b);
    EXPECT_EQ(*platform::crypto::base64RawUrlDecode(token->substr(0, a)),
              R"({"alg":"ES256","kid":"kid-\u003c1\u003e","typ":"JWT"})");
    EXPECT_EQ(*platform::crypto::base64RawUrlDecode(token->substr(a + 1, b - a - 1)),
              R"({"sub":"ostrel-api","tenant":"acme","role":"admin","assurance":"high","aud":"",)"
              R"("iss":"ostrel-api.local","iat":1700000000,"exp":1700000060})");
    auto sig = platform::crypto::base64RawUrlDecode(token->substr(b + 1));
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->size(), 64u);  // R || S, not DER
  }
}

}  // namespace
}  // namespace ostrel::identity
