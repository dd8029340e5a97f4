/*
 * Checks getPrivateKey's lookup order by running one table of settings and providers against
 * temporary key files. Each row expects either the key or "error: " followed by the error text.
 */
#include "cmd/ostrel-api/secrets/private_key.hpp"

#include <gtest/gtest.h>

#include "sdk/encryption/age_provider.hpp"
#include "sdk/encryption/nacl_provider.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::secrets {
namespace {

using platform::settings::Values;

TEST(GetPrivateKeyTest, LooksUpInOrder) {
  tests::kit::TempDir tmp{"private-key"};
  // Comment lines come before an indented identity, and a second identity follows it; only the
  // first, trimmed, may be returned.
  const std::string ageFile =
      tmp.write("age.txt", "# created: 2026-12-14\n# public key: age1pub\n  AGE-SECRET-KEY-1FILE  \nAGE-SECRET-KEY-1SECOND\n")
          .string();
  // A leading blank line and spaces surround the NaCl key, showing the whole file is trimmed
  // rather than scanned by line.
  const std::string naclFile = tmp.write("nacl.txt", "\n  00ff  \n").string();
  const std::string commentsOnly = tmp.write("comments.txt", "# public key: age1pub\n").string();
  const std::string missing = (tmp / "missing").string();

  // A non-null provider other than NaCl still leaves the NaCl variables ignored.
  const sdk::encryption::AGEProvider age;
  const sdk::encryption::NaClProvider nacl;
  // Where a NaCl row also sets JORV_AGE_PRIVATE_KEY, the result shows that NaCl sources win. A
  // missing NaCl file ends the lookup with its own error rather than falling back to the AGE
  // value.
  const struct {
    const char* name;
    const sdk::encryption::SecretProvider* provider;
    Values settings;
    std::string want;  // the key, or "error: " and the error's text
  } cases[] = {
      {"nothing set", nullptr, {}, "error: no private key configured (set JORV_AGE_PRIVATE_KEY or JORV_AGE_KEY_FILE)"},
      {"age key, trimmed", nullptr, {{"JORV_AGE_PRIVATE_KEY", " AGE-SECRET-KEY-1ENV\n"}}, "AGE-SECRET-KEY-1ENV"},
      {"age key before age file", nullptr,
       {{"JORV_AGE_PRIVATE_KEY", "AGE-SECRET-KEY-1ENV"}, {"JORV_AGE_KEY_FILE", ageFile}}, "AGE-SECRET-KEY-1ENV"},
      {"age file: first identity line", nullptr, {{"JORV_AGE_KEY_FILE", ageFile}}, "AGE-SECRET-KEY-1FILE"},
      {"age file without identity", nullptr, {{"JORV_AGE_KEY_FILE", commentsOnly}},
       "error: no AGE secret key found in key file " + commentsOnly},
      {"age file missing", nullptr, {{"JORV_AGE_KEY_FILE", missing}},
       "error: failed to read AGE key file " + missing + ": open " + missing + ": No such file or directory"},
      {"empty age key is unset", nullptr, {{"JORV_AGE_PRIVATE_KEY", ""}, {"JORV_AGE_KEY_FILE", ageFile}},
       "AGE-SECRET-KEY-1FILE"},
      {"nacl variables ignored without the nacl provider", &age,
       {{"JORV_NACL_PRIVATE_KEY", "00ff"}, {"JORV_AGE_PRIVATE_KEY", "AGE-SECRET-KEY-1ENV"}}, "AGE-SECRET-KEY-1ENV"},
      {"nacl key first", &nacl,
       {{"JORV_NACL_PRIVATE_KEY", " 00aa "}, {"JORV_NACL_KEY_FILE", naclFile}, {"JORV_AGE_PRIVATE_KEY", "AGE-SECRET-KEY-1ENV"}},
       "00aa"},
      {"nacl file, trimmed", &nacl, {{"JORV_NACL_KEY_FILE", naclFile}, {"JORV_AGE_PRIVATE_KEY", "x"}}, "00ff"},
      {"nacl file missing", &nacl, {{"JORV_NACL_KEY_FILE", missing}, {"JORV_AGE_PRIVATE_KEY", "x"}},
       "error: failed to read NaCl key file " + missing + ": open " + missing + ": No such file or directory"},
      {"nacl provider falls back to age", &nacl, {{"JORV_AGE_KEY_FILE", ageFile}}, "AGE-SECRET-KEY-1FILE"},
  };
  for (const auto& c : cases) {
    auto key = getPrivateKey(c.settings, c.provider);
    EXPECT_EQ(key ? *key : "error: " + key.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::app::secrets
