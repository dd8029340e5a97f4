/*
 * Tests for the settings readers. Values sources are built in each test, and the real process
 * environment is used for Environment. They pin down the fallbacks of integer and text, the
 * trimming done by trimmed and list, and which words enabled accepts.
 */
#include "platform/settings/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ostrel::platform::settings {
namespace {

TEST(Settings, Integers) {
  // Each case gives a raw value under key N and the expected result with fallback 7. Leading
  // blanks, a doubled or lone sign, trailing letters and a value too large for long long all give
  // the fallback.
  struct Case {
    std::optional<std::string> value;  // nothing: unset
    long long want;
  } cases[] = {{std::nullopt, 7}, {"", 7},     {"42", 42},    {"-3", -3},
               {"+5", 5},         {"12ab", 7}, {" 1", 7},     {"+-1", 7},
               {"+", 7},          {"-", 7},    {"99999999999999999999", 7}};
  for (const auto& c : cases) {
    Values source;
    // Without a value the source stays empty, so N is unset.
    if (c.value) source = Values{{"N", *c.value}};
    EXPECT_EQ(source.integer("N", 7), c.want) << c.value.value_or("<unset>");
  }
}

TEST(Settings, TextsTrimmedTextsAndLists) {
  const Values source{{"T", " x "}, {"E", ""}, {"L", " a ,, b,\tc "}};
  EXPECT_EQ(source.text("T", "d"), " x ");
  EXPECT_EQ(source.text("E", "d"), "d");
  EXPECT_EQ(source.text("U", "d"), "d");
  EXPECT_EQ(source.text("U"), "");
  EXPECT_EQ(source.trimmed("T"), "x");
  EXPECT_EQ(source.trimmed("U"), "");
  EXPECT_EQ(source.list("L"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(source.list("E"), std::vector<std::string>{});
  EXPECT_EQ(source.list("U"), std::vector<std::string>{});
}

TEST(Settings, TrueWords) {
  for (const char* yes : {"1", "on", "yes", "true", " Yes ", "ON", "True\n"}) {
    EXPECT_TRUE(isTrueWord(yes)) << yes;
    EXPECT_TRUE((Values{{"B", yes}}).enabled("B")) << yes;
  }
  // Only the whole trimmed word counts, so "1 1" and "y" are false.
  for (const char* no : {"", "0", "off", "no", "false", "y", "enable", "1 1"}) EXPECT_FALSE(isTrueWord(no)) << no;
  EXPECT_FALSE(Values{}.enabled("B"));
}

// One Environment sees each setenv and unsetenv made between its lookups. The variable is removed
// at the end so no other test sees it.
TEST(Settings, EnvironmentReadsAtEachLookup) {
  const Environment env;
  ::unsetenv("OSTREL_SETTINGS_TEST");
  EXPECT_EQ(env.lookup("OSTREL_SETTINGS_TEST"), std::nullopt);
  ::setenv("OSTREL_SETTINGS_TEST", "", 1);
  EXPECT_EQ(env.lookup("OSTREL_SETTINGS_TEST"), "");  // set but empty is not unset
  ::setenv("OSTREL_SETTINGS_TEST", " v ", 1);
  EXPECT_EQ(env.trimmed("OSTREL_SETTINGS_TEST"), "v");
  ::unsetenv("OSTREL_SETTINGS_TEST");
}

}  // namespace
}  // namespace ostrel::platform::settings
