// Minted principal tokens checked by an independent JWS implementation:
// compactVerify of the npm package jose (tests/peers).
#include <gtest/gtest.h>

#include "common/identity/token.hpp"
#include "platform/proc/proc.hpp"
#include "tests/kit/signing_test_keys.hpp"

namespace ostrel::identity {
namespace {

using namespace std::chrono_literals;

std::string peerScript() { return std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/tests/peers/jws_verify.mjs"; }

platform::proc::Outcome verify(const std::filesystem::path& publicKey, const std::string& token) {
  auto r = platform::proc::run(platform::Context::background().withTimeout(30s),
                               {"node", peerScript(), publicKey.string(), token});
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : platform::proc::Outcome{};
}

TEST(PrincipalPeer, JoseVerifiesMintedTokensAndRefusesTamperedOnes) {
  for (auto kind : {testkeys::KeyKind::p256Sec1, testkeys::KeyKind::p256Pkcs8}) {
    tests::kit::TempDir dir;
    ASSERT_TRUE(testkeys::makeKey(kind, dir / "key.pem"));
    ASSERT_TRUE(testkeys::run("openssl pkey -in " + testkeys::quote(dir / "key.pem") + " -pubout -out " +
                              testkeys::quote(dir / "pub.pem")));
    auto key = loadControllerSigningKey((dir / "key.pem").string());
    ASSERT_TRUE(key) << key.error().message();
    const JorvClaims claims{.sub = "ostrel-api", .tenant = "t-1", .role = {"publish"}, .assurance = {"high"},
                                      .iss = "ostrel-api.local", .iat = 1700000000, .exp = 1700000060};
    auto token = signJorvClaimsES256(*key, "ostrel-api-1", claims);
    ASSERT_TRUE(token) << token.error().message();

    auto ok = verify(dir / "pub.pem", *token);
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out,
              "{\"alg\":\"ES256\",\"kid\":\"ostrel-api-1\",\"typ\":\"JWT\"}\n"
              R"({"sub":"ostrel-api","tenant":"t-1","role":"publish","assurance":"high","aud":"","iss":"ostrel-api.local","iat":1700000000,"exp":1700000060})"
              "\n");

    std::string tampered = *token;
    tampered[tampered.find('.') + 5] ^= 1;
    EXPECT_EQ(verify(dir / "pub.pem", tampered).exitCode, 1);
  }
}

}  // namespace
}  // namespace ostrel::identity
