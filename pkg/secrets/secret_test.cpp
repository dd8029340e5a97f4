/*
 * Checks the stored-secret JSON form and the ID generator: member order, omission of empty
 * optional members, time precision, a decode and re-encode round trip, and the length, alphabet
 * and distinctness of IDs.
 */
#include "pkg/secrets/secret.hpp"

#include <set>

#include <gtest/gtest.h>

#include "platform/json/json.hpp"

namespace ostrel::secrets {
namespace {

using ledger::types::Time;

TEST(EncryptedSecret, JsonOrderOmissionsAndRoundTrip) {
  auto created = Time::parse("2026-03-04T05:06:07.123456789Z");
  ASSERT_TRUE(created);
  EncryptedSecret s{.ID = "secret-abc",
                    .Name = "DB_PASSWORD",
                    .Type = std::string(SecretTypeEnv),
                    .Ciphertext = "-----BEGIN AGE ENCRYPTED FILE-----\n...",
                    .Recipient = "age1xyz",
                    .MountPath = "",
                    .Created = *created,
                    .PlaintextHash = ""};
  // Empty MountPath and PlaintextHash are left out entirely, and the time keeps all nine fraction
  // digits.
  EXPECT_EQ(platform::json::encode(ledger::types::toJson(s)),
            R"({"id":"secret-abc","name":"DB_PASSWORD","type":"env","ciphertext":"-----BEGIN AGE ENCRYPTED FILE-----\n...",)"
            R"("recipient":"age1xyz","created":"2026-03-04T05:06:07.123456789Z"})" "\n");

  s.MountPath = "/run/secrets/db";
  s.PlaintextHash = "sha256:00";
  const std::string text = platform::json::encode(ledger::types::toJson(s));
  // Once set, both members appear in their field places: mount_path after recipient and
  // plaintext_hash last.
  EXPECT_NE(text.find(R"("recipient":"age1xyz","mount_path":"/run/secrets/db","created":)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("plaintext_hash":"sha256:00"})" "\n"));
  // Decoding and encoding again must give the same text, so no member is lost or reformatted.
  auto back = ledger::types::decodeJSON<EncryptedSecret>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(platform::json::encode(ledger::types::toJson(*back)), text);
}

TEST(GenerateSecretID, FormAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = GenerateSecretID();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 29u) << *id;
    ASSERT_TRUE(id->starts_with("secret-")) << *id;
    const std::string tail = id->substr(7);
    // Only letters, digits, '-' and '_' may follow the prefix, and all 1000 draws must differ.
    ASSERT_EQ(tail.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace ostrel::secrets
