// Demonstration data, built fresh on every call with times relative to `now`
// (UTC, RFC 3339, whole seconds). Served only when the ledger cannot answer,
// always marked as demonstration data; the deploy check never reads it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/exportcontrol/records.hpp"
#include "platform/clock/clock.hpp"

namespace ostrel::exportcontrol::demo {

// Eight classifications keyed by image reference.
std::map<std::string, Classification, std::less<>> classifications(platform::TimePoint now);
// The eight image rows, each with its demonstration classification.
std::vector<ImageClassificationSummary> images(platform::TimePoint now);
// The five peers' scopes for a level (exact text); the PUBLIC scopes for a
// level without its own.
std::vector<FederationScope> federationScopes(std::string_view level);
// Four history entries; ids use the reference's first 12 bytes.
std::vector<AuditEntry> auditTrail(std::string_view reference, platform::TimePoint now);

}  // namespace ostrel::exportcontrol::demo
