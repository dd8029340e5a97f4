/*
 * Builds the demonstration records from fixed constexpr tables: eight images, five peers, five
 * levels of per-peer access rules and four audit rows. Each public function copies the tables into
 * new owned records on every call. Times are the caller's `now` minus a row's day count, so two
 * calls with the same `now` give equal results. federationScopes pairs the peer table with one
 * level's rules by position, which is why both hold five entries in the same order.
 */
#include "pkg/exportcontrol/demo.hpp"

#include <array>
#include <chrono>

#include "platform/timefmt/timefmt.hpp"

namespace ostrel::exportcontrol::demo {
namespace {

// Subtracts whole days from `now` and formats the result, so a row with days 30 is stamped thirty
// days before the call.
std::string daysAgo(platform::TimePoint now, int days) {
  return platform::timefmt::formatRFC3339(now - std::chrono::days(days));
}

// One demonstration image; every view points into string literals, so the table can be constexpr
// and needs no ownership.
struct ImageRow {
  std::string_view digest, repository, tag, level, category, assignedBy;
  int days;
  std::string_view reason;
};

// The digests here are the keys classifications() returns and GetClassification looks up, so a
// reference matches only with this exact text, for example "sha256:custom-ml-model-v2". An empty
// category is dropped from the JSON because Classification marks it kOmitEmpty.
constexpr std::array<ImageRow, 8> kImages = {{
    {"sha256:a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6", "postgres", "16-alpine", "PUBLIC", "", "platform-admin", 30,
     "Open-source database with no export restrictions"},
    {"sha256:b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7", "nginx", "1.27-alpine", "PUBLIC", "", "platform-admin", 28,
     "Standard web server, no controlled components"},
    {"sha256:c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8", "redis", "7-alpine", "INTERNAL", "", "security-team", 14,
     "Contains proprietary caching configuration"},
    {"sha256:d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9", "node", "22-alpine", "INTERNAL", "", "security-team", 10,
     "Custom Node.js runtime with internal tooling"},
    {"sha256:e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0", "python", "3.12-slim", "CUI", "CUI//SP-CTI", "compliance-officer", 7,
     "Contains controlled technical information for defense analytics"},
    {"sha256:f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1", "nginx-proxy", "latest", "CUI-NOFORN", "CUI//SP-CTI//NOFORN",
     "compliance-officer", 5, "Proxy with NOFORN-marked signal processing modules"},
    {"sha256:a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2", "grafana", "11.0.0", "INTERNAL", "", "security-team", 20,
     "Monitoring platform with internal metrics exposure"},
    {"sha256:custom-ml-model-v2", "ml-model", "v2.0.0", "ITAR", "USML Category XI", "itar-compliance", 3,
     "Contains military electronics technical data under USML Category XI"},
}};

// Copies the views into owned strings and computes AssignedAt from `now` on each call, so the
// stamp always moves with the clock.
Classification classificationOf(const ImageRow& row, platform::TimePoint now) {
  return Classification{.Level = std::string(row.level),
                        .Category = std::string(row.category),
                        .AssignedBy = std::string(row.assignedBy),
                        .AssignedAt = daysAgo(now, row.days),
                        .Reason = std::string(row.reason)};
}

// Trust is int64 to match FederationScope::TrustLevel, which receives it unchanged.
struct Peer {
  std::string_view id, name;
  std::int64_t trust;
};

// The position of each peer is its index into every LevelRules array in kScopes; reordering or
// adding peers here without doing the same in every row pairs peers with the wrong rule.
constexpr std::array<Peer, 5> kPeers = {{
    {"peer-nato-ally-1", "NATO Ally - UK", 5},
    {"peer-nato-ally-2", "NATO Ally - DE", 5},
    {"peer-fvey-au", "FVEY - Australia", 5},
    {"peer-partner-jp", "Partner - Japan", 3},
    {"peer-contractor-1", "Contractor - Tallowmere Systems", 2},
}};

// A fixed answer for one peer at one level; canAccess and reason are copied straight into
// FederationScope.
struct Rule {
  bool canAccess;
  std::string_view reason;
};
using LevelRules = std::array<Rule, 5>;  // per peer, in kPeers order

// Level text here is compared exactly, without trimming or case folding, by federationScopes.
struct LevelScopes {
  std::string_view level;
  LevelRules rules;
};

constexpr std::string_view kNoForn = "NOFORN \xe2\x80\x94 no foreign nationals";
// These rules are written out by hand and are not computed by CanAccess in enforce.cpp, so
// changing the trust rules there leaves these answers unchanged. The first row is also the
// fallback for any level without a row of its own.
constexpr std::array<LevelScopes, 5> kScopes = {{
    {"PUBLIC",
     {{{true, "PUBLIC images available to all trusted peers"},
       {true, "PUBLIC images available to all trusted peers"},
       {true, "PUBLIC images available to all trusted peers"},
       {true, "PUBLIC images available to partners"},
       {true, "PUBLIC images available to contractors"}}}},
    {"INTERNAL",
     {{{true, "INTERNAL shared with trust level \xe2\x89\xa5 4"},
       {true, "INTERNAL shared with trust level \xe2\x89\xa5 4"},
       {true, "INTERNAL shared with trust level \xe2\x89\xa5 4"},
       {false, "Trust level 3 < required 4 for INTERNAL"},
       {false, "Trust level 2 < required 4 for INTERNAL"}}}},
    {"CUI",
     {{{true, "CUI shared with trust level 5 allies"},
       {true, "CUI shared with trust level 5 allies"},
       {true, "CUI shared with FVEY partners"},
       {false, "CUI requires trust level 5"},
       {false, "CUI not shared with contractors"}}}},
    {"CUI-NOFORN", {{{false, kNoForn}, {false, kNoForn}, {false, kNoForn}, {false, kNoForn}, {false, kNoForn}}}},
    {"ITAR",
     {{{false, "ITAR \xe2\x80\x94 US persons only, requires State Dept approval"},
       {false, "ITAR \xe2\x80\x94 US persons only, requires State Dept approval"},
       {false, "ITAR \xe2\x80\x94 US persons only, requires State Dept approval"},
       {false, "ITAR \xe2\x80\x94 US persons only"},
       {true, "US-cleared contractor with valid TAA"}}}},
}};

// One demonstration history event; suffix is appended to the reference-based prefix to form the
// entry id, and an empty oldLevel is left out of the JSON.
struct AuditRow {
  std::string_view suffix;
  int days;
  std::string_view action, oldLevel, newLevel, actor, reason, ip;
};

// Rows run oldest first: 30, 14, 7 and then 3 days before `now`.
constexpr std::array<AuditRow, 4> kAudit = {{
    {"001", 30, "classified", "", "PUBLIC", "platform-admin", "Initial classification during onboarding", "10.0.1.15"},
    {"002", 14, "reviewed", "PUBLIC", "PUBLIC", "security-team", "Quarterly review \xe2\x80\x94 no change required",
     "10.0.1.22"},
    {"003", 7, "reclassified", "PUBLIC", "CUI", "compliance-officer",
     "Added controlled technical data module in v2.1 release", "10.0.1.30"},
    {"004", 3, "reviewed", "CUI", "CUI", "itar-compliance", "Verified CUI marking is appropriate; ITAR not required",
     "10.0.1.30"},
}};

}  // namespace

// The std::less<> comparator lets callers find with a string_view without building a string.
// emplace keeps the first row if two rows ever share a digest.
std::map<std::string, Classification, std::less<>> classifications(platform::TimePoint now) {
  std::map<std::string, Classification, std::less<>> out;
  for (const ImageRow& row : kImages) out.emplace(row.digest, classificationOf(row, now));
  return out;
}

// Gives each row the same classification that classifications() gives its digest for the same
// `now`.
std::vector<ImageClassificationSummary> images(platform::TimePoint now) {
  std::vector<ImageClassificationSummary> out;
  out.reserve(kImages.size());
  for (const ImageRow& row : kImages) {
    out.push_back({.Digest = std::string(row.digest),
                   .Repository = std::string(row.repository),
                   .Tag = std::string(row.tag),
                   .classification = classificationOf(row, now)});
  }
  return out;
}

// Starts at kScopes[0] so an unknown or differently cased level gets the PUBLIC rules. The loop
// keeps the last exact match; for example "cui" matches no row and yields the PUBLIC answers.
std::vector<FederationScope> federationScopes(std::string_view level) {
  const LevelScopes* scopes = &kScopes[0];
  for (const LevelScopes& s : kScopes) {
    if (s.level == level) scopes = &s;
  }
  std::vector<FederationScope> out;
  out.reserve(kPeers.size());
  // Index i selects both the peer and its rule, relying on both arrays having the same order and
  // length.
  for (std::size_t i = 0; i < kPeers.size(); ++i) {
    out.push_back({.PeerID = std::string(kPeers[i].id),
                   .PeerName = std::string(kPeers[i].name),
                   .TrustLevel = kPeers[i].trust,
                   .CanAccess = scopes->rules[i].canAccess,
                   .Reason = std::string(scopes->rules[i].reason)});
  }
  return out;
}

// substr clamps to the reference length, so a short reference is used whole and an empty one gives
// ids like "audit--001". For "sha256:a1b2c3d4..." the first 12 bytes give "sha256:a1b2c" and ids
// "audit-sha256:a1b2c-001" through "-004".
std::vector<AuditEntry> auditTrail(std::string_view reference, platform::TimePoint now) {
  const std::string prefix = "audit-" + std::string(reference.substr(0, 12)) + "-";
  std::vector<AuditEntry> out;
  out.reserve(kAudit.size());
  for (const AuditRow& row : kAudit) {
    out.push_back({.ID = prefix + std::string(row.suffix),
                   .Timestamp = daysAgo(now, row.days),
                   .Action = std::string(row.action),
                   .OldLevel = std::string(row.oldLevel),
                   .NewLevel = std::string(row.newLevel),
                   .Actor = std::string(row.actor),
                   .Reason = std::string(row.reason),
                   .IPAddress = std::string(row.ip)});
  }
  return out;
}

}  // namespace ostrel::exportcontrol::demo
