// The compliance Service: the dashboard (cached 30 s), the paged image list
// (cached 30 s while it has rows), one image's attestation and its compliance
// graph, all read from the audit ledger through the service's own
// LedgerClient. When the ledger cannot answer, each view answers with its
// demonstration data marked isDemo; no view fails.
//
// Every view reads under the caller's context (each ledger read at most 15 s):
// when it is done, the reads end and the view answers with its demonstration
// data, which is never cached.
//
// Cached values are immutable and shared: callers must not change them. No
// lock is held during a ledger read or while a view is built; two builds may
// overlap and the later store wins. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pkg/compliance/client.hpp"
#include "pkg/compliance/types.hpp"
#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::compliance {

// The three per-digest lists of the ledger, indexed by digest; for a digest
// listed twice the later record wins.
struct LedgerIndex {
  std::unordered_set<std::string> attested;
  std::unordered_map<std::string, ledgerVulnerability> vulnerabilities;
  std::unordered_set<std::string> withSBOM;

  static LedgerIndex of(std::vector<ledgerAttestation> attestations, std::vector<ledgerVulnerability> vulnerabilities,
                        std::vector<ledgerSBOM> sboms);
};

class Service {
 public:
  // `clock` stamps the views and dates the demonstration data.
  explicit Service(std::unique_ptr<LedgerClient> client, platform::Clock clock = platform::systemClock());

  // The cached dashboard when fresh, else one built from the ledger and
  // cached, else (logged) a new demonstration dashboard that is not cached.
  // Never fails; the dashboard is shared.
  Result<std::shared_ptr<const ComplianceDashboard>> GetDashboard(const Context& ctx) const;
  // The dashboard from the ledger; fails only when the manifest list cannot
  // be read ("fetch manifests: <cause>") or `ctx` ended during the reads
  // ("read ledger: <cause>"). A failed other list counts as empty (logged).
  Result<ComplianceDashboard> buildDashboard(const Context& ctx) const;

  // One page of the image list, searched (ASCII letters folded, in
  // repository, tag, digest and registry), sorted by `sortField` ("tag",
  // "score", "scanned", "critical", else repository; "desc" exactly reverses)
  // and paged (`perPage` below 1 is 25, `page` below 1 is 1). The
  // demonstration rows when the ledger cannot list manifests. Never fails.
  Result<ImageListResponse> GetImages(const Context& ctx, std::int64_t page, std::int64_t perPage, std::string_view sortField,
                                      std::string_view sortDir, std::string_view search) const;
  // The cached list when fresh and not empty, else the ledger's, cached.
  Result<std::shared_ptr<const ImageList>> buildImageList(const Context& ctx) const;

  // The newest attestation of `digest` from the ledger (null when the ledger
  // listed a null entry), else the demonstration attestation. Never fails.
  Result<AttestationView> GetAttestation(const Context& ctx, std::string_view digest) const;
  // The star graph of the ledger's provenance document of `digest`, else the
  // demonstration graph. Never fails.
  Result<ProvenanceGraph> GetProvenance(const Context& ctx, std::string_view digest) const;

 private:
  std::unique_ptr<LedgerClient> client_;
  platform::Clock clock_;
};

// The dashboard's alerts: up to three per manifest (critical CVEs, no
// attestation, no SBOM), newest first with zero times last, the first 10;
// the zero times of those become `now` minus their position in hours. None
// when no alert is made.
std::optional<std::vector<ComplianceAlert>> generateAlerts(const std::vector<ledgerManifest>& manifests,
                                                           const LedgerIndex& index, platform::TimePoint now);

// The star graph of a provenance document: the image node, then one node and
// edge per key present (attestation, sbom, vulnerability_scan) and one per
// element of a deployments array.
ProvenanceGraph buildProvenanceGraph(std::string_view digest, const std::map<std::string, Value>& document);

// Whether `needle` occurs in `haystack` with the ASCII capitals folded (no
// other bytes are folded). An empty needle is always found.
bool containsInsensitive(std::string_view haystack, std::string_view needle);

// The first `n` bytes of `digest`, or all of it when shorter.
std::string_view digestPrefix(std::string_view digest, std::size_t n);

}  // namespace ostrel::compliance
