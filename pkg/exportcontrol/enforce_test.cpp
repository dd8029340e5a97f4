/*
 * Tests the setting parsers, the trust rules by level, the exact level names and the short
 * reference form, mostly as tables of inputs and expected results.
 */
#include "pkg/exportcontrol/enforce.hpp"

#include <gtest/gtest.h>

namespace ostrel::exportcontrol {
namespace {

using platform::settings::Values;

// Only the exact words "on" and "true", in any case and with surrounding blanks, turn the flags
// on; synonyms like "yes" or "1" do not.
TEST(Enforce, SettingsAreTrimmedAndOnlyTheirOwnWordsCount) {
  struct Case {
    const char* value;
    bool on;
  } enforce[] = {{"on", true}, {" ON\t", true}, {"On", true}, {"yes", false}, {"1", false}, {"true", false}, {"", false}};
  // Streaming the value labels a failing case with the input that caused it.
  for (const auto& c : enforce) EXPECT_EQ(EnforcementEnabled(Values{{std::string(kEnforceVar), c.value}}), c.on) << c.value;
  EXPECT_FALSE(EnforcementEnabled(Values{}));

  // Covers the parser's edges: one '+' allowed, negatives kept, and any partial parse, sign mix,
  // decimal point or int64 overflow read as 0.
  struct Trust {
    const char* value;
    std::int64_t level;
  } trust[] = {{"5", 5}, {" 4 ", 4}, {"+3", 3}, {"-1", -1}, {"", 0},   {"abc", 0},
               {"3x", 0}, {"+-3", 0}, {"--3", 0}, {"4.0", 0}, {"99999999999999999999", 0}};
  for (const auto& c : trust) EXPECT_EQ(envTrustLevel(Values{{std::string(kTrustLevelVar), c.value}}), c.level) << c.value;
  EXPECT_EQ(envTrustLevel(Values{}), 0);

  struct US {
    const char* value;
    bool us;
  } us[] = {{"true", true}, {" TRUE ", true}, {"1", false}, {"yes", false}, {"", false}};
  for (const auto& c : us) EXPECT_EQ(envUSPerson(Values{{std::string(kUSPersonVar), c.value}}), c.us) << c.value;
}

// Lowercase and padded levels follow the same trust rules as their canonical text, while unknown
// and empty levels take the strictest rules.
TEST(Enforce, TrustRulesByLevel) {
  struct Case {
    const char* level;
    std::int64_t required;
    bool usPerson;
  } cases[] = {{"PUBLIC", 0, false},     {"INTERNAL", 4, false}, {"CUI", 5, false},     {"CUI-NOFORN", 5, true},
               {"ITAR", 5, true},        {" cui ", 5, false},    {"internal", 4, false}, {"SECRET", 5, true},
               {"", 5, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(RequiredTrustLevel(c.level), c.required) << c.level;
    EXPECT_EQ(RequiresUSPerson(c.level), c.usPerson) << c.level;
  }
  // The refusal texts are pinned here because the deploy check puts them into the user's error
  // message.
  EXPECT_EQ(CanAccess("INTERNAL", 3, true).reason, "trust level 3 < required 4 for INTERNAL");
  EXPECT_EQ(CanAccess("ITAR", 5, false).reason, "ITAR requires a US-person environment (NOFORN)");
  // CUI needs trust 5 but not a US-person environment.
  EXPECT_TRUE(CanAccess("CUI", 5, false).allowed);
}

// Level names must match exactly here, unlike the trust rules tested above.
TEST(Enforce, LevelNamesAndShortReferences) {
  for (const char* ok : {"PUBLIC", "INTERNAL", "CUI", "CUI-NOFORN", "ITAR"}) EXPECT_TRUE(isValidLevel(ok)) << ok;
  for (const char* bad : {"public", " PUBLIC", "CUI_NOFORN", "", "SECRET"}) EXPECT_FALSE(isValidLevel(bad)) << bad;
  EXPECT_EQ(truncDigest("short"), "short");
  // Sixteen bytes of a longer reference: "sha256:" is seven, followed by nine digits.
  EXPECT_EQ(truncDigest("sha256:0123456789abcdef"), "sha256:012345678");
}

}  // namespace
}  // namespace ostrel::exportcontrol
