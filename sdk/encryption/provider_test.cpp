/*
 * Table-driven checks of provider lookup: which provider each name yields and the exact error text
 * for refused names, both directly and through settings read from a source.
 */
#include "sdk/encryption/provider.hpp"

#include <gtest/gtest.h>

namespace ostrel::sdk::encryption {
namespace {

// The cases cover case folding, both NaCl aliases, and refused names whose quoting must escape a
// quote and a newline.
TEST(NewSecretProvider, Names) {
  const struct {
    std::string name;
    std::string provider;  // empty: the name is refused
    std::string error;
  } cases[] = {
      {"", "age", ""},
      {"age", "age", ""},
      {"AGE", "age", ""},
      {"nacl", "nacl", ""},
      {"NaCl", "nacl", ""},
      {"X25519", "nacl", ""},
      {"aes", "", "unknown secret provider: \"aes\" (supported: age, nacl)"},
      // Not trimmed, and quoted with escapes as given.
      {" age", "", "unknown secret provider: \" age\" (supported: age, nacl)"},
      {"na\"cl\n", "", "unknown secret provider: \"na\\\"cl\\n\" (supported: age, nacl)"},
  };
  for (const auto& c : cases) {
    auto p = NewSecretProvider(c.name);
    // An empty expected provider marks a refused case, so the error text is compared instead of
    // Name().
    if (c.provider.empty()) {
      ASSERT_FALSE(p) << c.name;
      EXPECT_EQ(p.error().message(), c.error);
    } else {
      // The streamed message is built only when the assertion fails, so p.error() is read only on
      // a failed result.
      ASSERT_TRUE(p) << c.name << ": " << p.error().message();
      EXPECT_EQ((*p)->Name(), c.provider) << c.name;
    }
  }
}

// Both a missing key and an empty value must give age, and "nacl " must be refused because the
// trailing space is kept.
TEST(NewSecretProviderFromEnv, ReadsTheSettingUntrimmed) {
  const struct {
    platform::settings::Values source;
    std::string provider, error;
  } cases[] = {
      {{}, "age", ""},
      {{{"JORV_SECRET_PROVIDER", ""}}, "age", ""},
      {{{"JORV_SECRET_PROVIDER", "x25519"}}, "nacl", ""},
      {{{"JORV_SECRET_PROVIDER", "nacl "}}, "", "unknown secret provider: \"nacl \" (supported: age, nacl)"},
  };
  for (const auto& c : cases) {
    auto p = NewSecretProviderFromEnv(ProviderSettings::read(c.source));
    if (c.provider.empty()) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message(), c.error);
    } else {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ((*p)->Name(), c.provider);
    }
  }
}

}  // namespace
}  // namespace ostrel::sdk::encryption
