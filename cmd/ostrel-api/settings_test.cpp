/*
 * Checks randomID's length and alphabet, how the spooled body budget is parsed, and command-line
 * flag parsing. Budget and flag cases run from tables, and each failure message names its case.
 */
#include "cmd/ostrel-api/settings.hpp"

#include <gtest/gtest.h>

#include "cmd/ostrel-api/flags.hpp"

namespace ostrel::app {
namespace {

TEST(Settings, RandomID) {
  EXPECT_EQ(randomID(0), "");
  auto id = randomID(12);
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  // Two 16-character draws from 36 symbols are very unlikely to be equal, so a match points to a
  // broken source.
  EXPECT_NE(randomID(16), randomID(16));
}

TEST(Settings, SpooledBodyBudget) {
  using platform::settings::Values;
  struct Case {
    const char* value;
    unsigned long long budget;
  } cases[] = {
      {nullptr, 1ull << 30}, {"", 1ull << 30}, {"1048576", 1ull << 20}, {"0", 0}, {"-5", 1ull << 30}, {"1g", 1ull << 30},
  };
  for (const auto& c : cases) {
    Values values;
    if (c.value != nullptr) values = Values{{"JORV_MAX_SPOOLED_BODY_BYTES", c.value}};
    EXPECT_EQ(ServerSettings::read(values).spooledBodyBudget, c.budget) << (c.value ? c.value : "unset");
  }
}

TEST(Flags, Parsing) {
  struct Case {
    std::vector<std::string> args;
    FlagOutcome outcome;
    std::string addr;
    bool verbose;
    // Cases that leave out mcpStdio expect it to be false.
    bool mcpStdio = false;
  } cases[] = {
      {{}, FlagOutcome::run, ":8090", false},
      {{"-addr", "127.0.0.1:9"}, FlagOutcome::run, "127.0.0.1:9", false},
      {{"--addr=:1", "-verbose"}, FlagOutcome::run, ":1", true},
      {{"-verbose=false", "extra", "-nope"}, FlagOutcome::run, ":8090", false},
      {{"--", "-nope"}, FlagOutcome::run, ":8090", false},
      {{"-h"}, FlagOutcome::help, ":8090", false},
      {{"-help"}, FlagOutcome::help, ":8090", false},
      {{"-nope"}, FlagOutcome::error, ":8090", false},
      {{"-addr"}, FlagOutcome::error, ":8090", false},
      {{"-verbose=maybe"}, FlagOutcome::error, ":8090", false},
      {{"--mcp-stdio", "-verbose"}, FlagOutcome::run, ":8090", true, true},
      {{"-mcp-stdio=0"}, FlagOutcome::run, ":8090", false, false},
      {{"-mcp-stdio=x"}, FlagOutcome::error, ":8090", false},
  };
  for (const auto& c : cases) {
    Flags f;
    auto got = parseFlags(c.args, f);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(got.outcome, c.outcome) << joined << got.error;
    // Flag values are checked only for the run outcome; for help and error, only the outcome is
    // compared.
    if (got.outcome == FlagOutcome::run) {
      EXPECT_EQ(f.addr, c.addr) << joined;
      EXPECT_EQ(f.verbose, c.verbose) << joined;
      EXPECT_EQ(f.mcpStdio, c.mcpStdio) << joined;
    }
  }
}

}  // namespace
}  // namespace ostrel::app
