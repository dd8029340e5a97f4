/*
 * Tests that the model card's digest covers exactly its encoded bytes, and that the label helpers
 * give fixed digests and the expected default fields.
 */
#include "pkg/aicompliance/model_card.hpp"

#include <gtest/gtest.h>

#include "pkg/aicompliance/label.hpp"
#include "platform/crypto/crypto.hpp"

namespace ostrel::aicompliance {
namespace {

TEST(ModelCard, DigestCoversTheEncodedBytes) {
  ModelCard card = JorvVisorAdvisorCard("dev");
  std::string bytes = card.encode();
  EXPECT_EQ(*card.Digest(), "sha256:" + platform::crypto::sha256Hex(bytes));
  // Pins the leading member order, so reordering the visit calls makes this check fail.
  EXPECT_EQ(bytes.rfind(R"({"system_id":"jorvvisor-ai-advisor","system_name":"JorvVisor AI Advisor","version":"dev",)", 0),
            0u);
  EXPECT_NE(bytes.find(R"("duty":"Transparency \u0026 instructions for use.")"), std::string::npos);
  // The empty model_id is left out of the models entry.
  EXPECT_NE(bytes.find(R"("models":[{"provider":"byok:anthropic","byok":true}])"), std::string::npos);
  EXPECT_TRUE(bytes.ends_with(R"(a person."]})"));
  // The same version gives the same digest; a different version must give a different one.
  EXPECT_EQ(*JorvVisorAdvisorCard("dev").Digest(), *card.Digest());
  EXPECT_NE(*JorvVisorAdvisorCard("1.2.3").Digest(), *card.Digest());
}

TEST(Label, DigestsAndLabel) {
  // Fixed expected digests for empty input and for "abc", both in lowercase hex.
  EXPECT_EQ(ContentDigest(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ContentDigestString("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Label l = NewLabel("AI-generated suggestion", "advisory");
  EXPECT_TRUE(l.AIGenerated);
  EXPECT_EQ(l.Disclosure, kDisclosure);
  EXPECT_EQ(l.Oversight, "advisory");
  EXPECT_TRUE(l.AttestationDigest.empty());
}

}  // namespace
}  // namespace ostrel::aicompliance
