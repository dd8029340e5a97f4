/*
 * Turns per-image facts and dashboard counts into a trust level, a compliance score and four
 * framework scores, keeping no state and doing no I/O. Both kinds of score pass through round2
 * last, so they carry at most two decimals.
 */
#include "pkg/compliance/scoring.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::compliance {

// std::round sends halves away from zero: 0.125 gives 12.5, then 13, then 0.13.
double round2(double x) { return std::round(x * 100) / 100; }

std::string_view computeTrustLevel(bool hasAttestation, bool hasSBOM, std::int64_t critical) {
  if (hasAttestation && hasSBOM && critical == 0) return kTrustVerified;
  if (hasAttestation && critical == 0) return kTrustAttested;
  if (critical > 0) return kTrustBlocked;
  if (hasAttestation) return kTrustWarning;
  return kTrustUnverified;
}

double computeComplianceScore(bool hasAttestation, bool hasSBOM, std::int64_t critical, std::int64_t high) {
  // Without an attestation the start is 70: no attestation, no SBOM and one critical give 70 - 20
  // - 15 = 35.
  double score = hasAttestation ? 100 : 70;
  if (!hasSBOM) score -= 20;
  // In doubles: a ledger's count may be anything a 64-bit integer holds.
  score -= std::min(15.0 * static_cast<double>(critical), 30.0);
  score -= std::min(5.0 * static_cast<double>(high), 20.0);
  return round2(std::max(score, 0.0));
}

std::map<std::string, FrameworkScore> computeFrameworkScores(std::int64_t total, std::int64_t attested,
                                                             std::int64_t withSBOM, const CVEBreakdown& cves) {
  double attestedPct = 0, sbomPct = 0;
  if (total > 0) {
    // The percentages stay unrounded here, unlike the two the dashboard stores.
    attestedPct = static_cast<double>(attested) / static_cast<double>(total) * 100;
    sbomPct = static_cast<double>(withSBOM) / static_cast<double>(total) * 100;
  }
  // Whole tens of each percentage: 90% attested and 100% with an SBOM give 9 + 10 = 19 automated
  // checks for the EU score, and the other frameworks add 2, 1 and 3.
  const auto base = static_cast<std::int64_t>(std::trunc(attestedPct / 10)) +
                    static_cast<std::int64_t>(std::trunc(sbomPct / 10));
  const auto c = static_cast<double>(cves.Critical);
  const auto h = static_cast<double>(cves.High);
  const bool noCritical = cves.Critical == 0;
  const bool noCriticalOrHigh = noCritical && cves.High == 0;

  const double eu = 0.4 * attestedPct + 0.3 * sbomPct + (noCritical ? 30 : std::max(0.0, 30 - 5 * c));
  const double nist = 0.3 * sbomPct + 0.3 * attestedPct + (noCriticalOrHigh ? 40 : std::max(0.0, 40 - 8 * c - 3 * h));
  // Strictly above 0.9: 9 of 10 earns no bonus and takes a quarter of the attested share instead,
  // so SOC 2 is 25 + 22.5 + 25 + 22.5 = 95.
  const bool mostlyAttested = total > 0 && static_cast<double>(attested) / static_cast<double>(total) > 0.9;
  const double soc2 =
      0.25 * sbomPct + 0.25 * attestedPct + (noCritical ? 25 : 0) + (mostlyAttested ? 25 : 0.25 * attestedPct);
  const double iso = 0.2 * attestedPct + 0.2 * sbomPct + (noCriticalOrHigh ? 30 : std::max(0.0, 30 - 6 * c - 2 * h)) +
                     std::min(0.3 * attestedPct, 30.0);

  auto score = [](std::string_view name, double raw, std::int64_t automated, std::int64_t manual, std::int64_t all) {
    // Capped at 100 before rounding; each formula's terms add up to at most 100 while the counts
    // stay within the total.
    return FrameworkScore{std::string(name), round2(std::min(raw, 100.0)), automated, manual, all};
  };
  std::map<std::string, FrameworkScore> out;
  out.emplace(kEUAIAct, score("EU AI Act", eu, base, 3, 23));
  out.emplace(kNISTAIRMF, score("NIST AI RMF", nist, base + 2, 5, 27));
  out.emplace(kSOC2Type2, score("SOC 2 Type II", soc2, base + 1, 8, 29));
  out.emplace(kISO27001, score("ISO 27001", iso, base + 3, 10, 33));
  return out;
}

}  // namespace ostrel::compliance
