#include "pkg/converter/demo_signature.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/kit/signing_test_keys.hpp"
#include "ledger/canon/canon.hpp"
#include "sdk/shared/manifest_json.hpp"

namespace ostrel::converter {
namespace {

using testkeys::KeyKind;

class DemoSignature : public ::testing::Test {
 protected:
  testkeys::TempDir dir;
};

// The two accepted key forms sign, verify themselves, and verify with openssl
// over the canonical bytes of the signed document.
TEST_F(DemoSignature, P256KeysSignTheCanonicalForm) {
  const std::string doc = R"({"b":[1.0,"\u003c"],"a":{"y":true,"x":null}})";
  auto canonical = ledger::canon::CanonicalizeObject(doc);
  ASSERT_TRUE(canonical.ok());
  for (KeyKind kind : {KeyKind::p256Sec1, KeyKind::p256Pkcs8}) {
    auto key = dir.path() / ("key" + std::to_string(static_cast<int>(kind)) + ".pem");
    ASSERT_TRUE(testkeys::makeKey(kind, key));
    auto sig = signJsonWithKeyFile(key.string(), doc);
    ASSERT_TRUE(sig.has_value()) << key;
    EXPECT_EQ(sig->algorithm, "ecdsa-p256-sha256");
    EXPECT_EQ(sig->keyid, "demo-key");
    EXPECT_TRUE(sig->verified);
    EXPECT_TRUE(testkeys::opensslVerifies(key, *canonical, sig->sig, dir.path())) << sig->sig;
    // The signature covers the canonical bytes, not the text as sent.
    EXPECT_FALSE(testkeys::opensslVerifies(key, doc, sig->sig, dir.path()));
  }
}

TEST_F(DemoSignature, UnusableKeysGiveNoSignature) {
  struct Case {
    const char* name;
    std::string content;           // written as the key file unless `kind` is set
    std::optional<KeyKind> kind;
  };
  const Case cases[] = {
      {"no_pem_block", "just text\n", std::nullopt},
      {"garbage_in_pem", "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n", std::nullopt},
      {"params_block_first", "", KeyKind::p256WithParams},  // the first block is not a key
      {"p384", "", KeyKind::p384Sec1},                      // signatures are labelled P-256
      {"rsa", "", KeyKind::rsaPkcs8},
      {"ed25519", "", KeyKind::ed25519Pkcs8},
  };
  for (const Case& c : cases) {
    auto path = dir.path() / (std::string(c.name) + ".pem");
    if (c.kind) {
      ASSERT_TRUE(testkeys::makeKey(*c.kind, path)) << c.name;
    } else {
      testkeys::writeFile(path, c.content);
    }
    EXPECT_FALSE(signJsonWithKeyFile(path.string(), "{}").has_value()) << c.name;
  }
  EXPECT_FALSE(signJsonWithKeyFile((dir.path() / "missing.pem").string(), "{}").has_value());
}

TEST_F(DemoSignature, DocumentThatIsNotCanonicalisableGivesNoSignature) {
  auto key = dir.path() / "k.pem";
  ASSERT_TRUE(testkeys::makeKey(KeyKind::p256Sec1, key));
  EXPECT_FALSE(signJsonWithKeyFile(key.string(), R"({"a":1e999})").has_value());
}

TEST_F(DemoSignature, ManifestIsSignedWithTheKeyTheSettingNames) {
  sdk::shared::JorvainerManifest m;
  m.id = "web";
  m.source_image = "alpine:3.19";
  m.metadata.annotations["z"] = "<&>";

  using platform::settings::Values;
  EXPECT_FALSE(signManifestDemoKey(Values{}, m).has_value());                           // unset
  EXPECT_FALSE(signManifestDemoKey(Values{{kDemoSigningKeyEnv, "  "}}, m).has_value());  // blank

  auto key = dir.path() / "k.pem";
  ASSERT_TRUE(testkeys::makeKey(KeyKind::p256Pkcs8, key));
  auto sig = signManifestDemoKey(Values{{kDemoSigningKeyEnv, " " + key.string() + "\n"}}, m);  // trimmed
  ASSERT_TRUE(sig.has_value());
  auto canonical = ledger::canon::CanonicalizeObject(sdk::shared::encodeManifest(m));
  ASSERT_TRUE(canonical.ok());
  EXPECT_TRUE(testkeys::opensslVerifies(key, *canonical, sig->sig, dir.path()));
}

TEST(DemoSignatureJson, RecordOrder) {
  DemoManifestSignature s;
  s.sig = "c2ln";
  s.verified = true;
  EXPECT_EQ(platform::json::encode(toJson(s)),
            "{\"algorithm\":\"ecdsa-p256-sha256\",\"keyid\":\"demo-key\",\"sig\":\"c2ln\",\"verified\":true}\n");
}

}  // namespace
}  // namespace ostrel::converter
