// The per-image trust level and compliance score, and the four framework
// scores of the dashboard. Pure functions of their counts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "pkg/compliance/types.hpp"

namespace ostrel::compliance {

// First match: attested with an SBOM and no critical CVE "verified";
// attested without critical "attested"; critical > 0 "blocked"; attested
// (a negative count) "warning"; else "unverified".
std::string_view computeTrustLevel(bool hasAttestation, bool hasSBOM, std::int64_t critical);

// 100 with an attestation (70 without), minus 20 without an SBOM, minus
// min(15 x critical, 30) and min(5 x high, 20), at least 0, two decimals.
double computeComplianceScore(bool hasAttestation, bool hasSBOM, std::int64_t critical, std::int64_t high);

// The four framework scores from the image total, the attested and SBOM
// counts and the summed CVEs; always the four keys.
std::map<std::string, FrameworkScore> computeFrameworkScores(std::int64_t total, std::int64_t attested,
                                                             std::int64_t withSBOM, const CVEBreakdown& cves);

// `x` rounded to two decimals, halves away from zero.
double round2(double x);

}  // namespace ostrel::compliance
