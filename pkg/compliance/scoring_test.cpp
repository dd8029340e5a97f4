/*
 * Table-driven tests pin the scoring functions to worked cases: the first matching trust rule, the
 * capped and floored compliance penalties, the four framework scores with their automated counts,
 * and round2's handling of halves. Scores are compared for exact equality, which holds because
 * round2 ends in a whole number divided by 100, and that division gives the same double as the
 * decimal literal.
 */
#include "pkg/compliance/scoring.hpp"

#include <gtest/gtest.h>

namespace ostrel::compliance {
namespace {

// A critical count of -1 with an attestation passes every earlier rule and lands on "warning";
// without an attestation a negative count falls through to "unverified".
TEST(TrustLevel, FirstMatchingRule) {
  struct Case {
    bool attested, sbom;
    std::int64_t critical;
    std::string_view want;
  } cases[] = {
      {true, true, 0, "verified"},   {true, false, 0, "attested"},   {true, true, 1, "blocked"},
      {false, true, 3, "blocked"},   {true, true, -1, "warning"},    {false, true, 0, "unverified"},
      {false, false, -2, "unverified"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computeTrustLevel(c.attested, c.sbom, c.critical), c.want) << c.attested << c.sbom << c.critical;
  }
}

// The INT64_MAX case shows the penalties are taken in doubles: 15 x INT64_MAX is far above 30, so
// the caps give 100 - 30 - 20 = 50 with no integer overflow.
TEST(ComplianceScore, PenaltiesCappedAndFloored) {
  struct Case {
    bool attested, sbom;
    std::int64_t critical, high;
    double want;
  } cases[] = {
      {true, true, 0, 0, 100},  {false, false, 1, 0, 35}, {true, false, 0, 5, 60},
      {true, true, 9, 9, 50},   // both penalties at their caps
      {false, false, 5, 4, 0},  // 70 - 20 - 30 - 20 floored at 0
      {true, true, INT64_MAX, INT64_MAX, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computeComplianceScore(c.attested, c.sbom, c.critical, c.high), c.want)
        << c.attested << c.sbom << c.critical << " " << c.high;
  }
}

// In "criticals and highs", 1 of 3 attested and 2 of 3 with an SBOM are 33.33% and 66.67%, so EU
// is 13.33 + 20 + (30 - 10) = 53.33 and the automated base is 3 + 6 = 9.
TEST(FrameworkScores, Table) {
  struct Want {
    double score;
    std::int64_t automated;
  };
  struct Case {
    const char* name;
    std::int64_t total, attested, sbom;
    CVEBreakdown cves;
    Want eu, nist, soc2, iso;
  } cases[] = {
      {"empty ledger", 0, 0, 0, {}, {30, 0}, {40, 2}, {25, 1}, {30, 3}},
      {"one verified image", 1, 1, 1, {}, {100, 20}, {100, 22}, {100, 21}, {100, 23}},
      // 0.9 is not above 0.9: no SOC 2 bonus, a quarter of the attested share instead.
      {"9 of 10 attested", 10, 9, 10, {}, {96, 19}, {97, 21}, {95, 20}, {95, 22}},
      {"10 of 10 attested", 10, 10, 10, {}, {100, 20}, {100, 22}, {100, 21}, {100, 23}},
      {"criticals and highs", 3, 1, 2, {.Critical = 2, .High = 3}, {53.33, 9}, {45, 11}, {33.33, 10}, {42, 12}},
  };
  for (const auto& c : cases) {
    auto scores = computeFrameworkScores(c.total, c.attested, c.sbom, c.cves);
    ASSERT_EQ(scores.size(), 4u) << c.name;
    const std::pair<std::string_view, Want> want[] = {
        {kEUAIAct, c.eu}, {kNISTAIRMF, c.nist}, {kSOC2Type2, c.soc2}, {kISO27001, c.iso}};
    for (const auto& [key, w] : want) {
      // at() throws on a missing key, failing the test instead of comparing a default score.
      const FrameworkScore& s = scores.at(std::string(key));
      EXPECT_EQ(s.Score, w.score) << c.name << " " << key;
      EXPECT_EQ(s.Automated, w.automated) << c.name << " " << key;
    }
  }
  // Names, manual counts and totals do not depend on the counts, so one call with zeros checks
  // them.
  auto names = computeFrameworkScores(0, 0, 0, {});
  EXPECT_EQ(names.at("eu_ai_act").Name, "EU AI Act");
  EXPECT_EQ(names.at("soc2_type2").Manual, 8);
  EXPECT_EQ(names.at("iso_27001").Total, 33);
}

TEST(Round2, HalvesAwayFromZero) {
  // 41 of 47 attested: 87.234... rounds down to 87.23.
  EXPECT_EQ(round2(41.0 / 47 * 100), 87.23);
  EXPECT_EQ(round2(0.125), 0.13);
  EXPECT_EQ(round2(-0.125), -0.13);
}

}  // namespace
}  // namespace ostrel::compliance
