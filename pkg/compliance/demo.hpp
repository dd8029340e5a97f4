// The compliance views' demonstration data, served when the ledger cannot
// answer. Fixed values, dated from `now` and built anew on each call; they
// do not follow the scoring rules.
#pragma once

#include <string_view>

#include "pkg/compliance/types.hpp"
#include "platform/clock/clock.hpp"
#include "platform/json/json.hpp"

namespace ostrel::compliance {

// The public registry host of the demonstration rows.
inline constexpr std::string_view kDemoRegistry = "registry.example.com";

// 47 images, eight alerts, five vulnerable images; isDemo true.
ComplianceDashboard demoDashboard(platform::TimePoint now);
// Twelve image rows.
ImageRows demoImages(platform::TimePoint now);
// The thirteen-section attestation object of `digest`.
platform::json::Value demoAttestation(std::string_view digest, platform::TimePoint now);
// Five nodes and four edges around the image node of `digest`; isDemo true.
ProvenanceGraph demoProvenance(std::string_view digest, platform::TimePoint now);

}  // namespace ostrel::compliance
