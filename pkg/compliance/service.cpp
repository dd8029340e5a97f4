/*
 * Serves the compliance views from the ledger client. readLedger fetches the manifests and the
 * attestation, vulnerability and SBOM lists; LedgerIndex keys those lists by digest; factsOf turns
 * each manifest's digest into its trust, score and CVE counts. The dashboard and the image list
 * are built from these facts, stored in the client's cache and reused while it returns them. When
 * building fails they fall back to demonstration data, which is never cached, so the next call
 * tries the ledger again. The attestation and provenance views fetch by digest and fall back to
 * demonstration data when the fetch fails.
 */
#include "pkg/compliance/service.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "pkg/compliance/demo.hpp"
#include "pkg/compliance/scoring.hpp"
#include "platform/log/log.hpp"

namespace ostrel::compliance {
namespace {

using platform::log::escapeControls;

// The ledger's four lists as one view reads them.
struct LedgerRead {
  std::vector<ledgerManifest> manifests;
  LedgerIndex index;
};

// Reads the manifests (their failure fails the read) and the three other
// lists; a failed other list counts as empty and is passed to `onFailure`
// with its name. A read that `ctx` ended fails, so that what the lists lack
// for that reason is never cached.
template <class OnFailure>
Result<LedgerRead> readLedger(const Context& ctx, const LedgerClient& client, OnFailure onFailure) {
  auto manifests = client.fetchManifests(ctx);
  if (!manifests) return Error::wrap("fetch manifests", manifests.error());
  // On failure the lambda reports the list and returns a default-constructed list of the same
  // type, so a failed SBOM read looks like no image having an SBOM.
  auto orEmpty = [&](auto result, std::string_view what) {
    if (!result) {
      onFailure(what, result.error());
      return std::remove_cvref_t<decltype(*result)>{};
    }
    return std::move(*result);
  };
  // The three lists are fetched one after another.
  auto attestations = orEmpty(client.fetchAttestations(ctx), "attestations");
  auto vulnerabilities = orEmpty(client.fetchAllVulnerabilities(ctx), "vulnerabilities");
  auto sboms = orEmpty(client.fetchSBOMs(ctx), "SBOMs");
  // The error names a deadline when one passed and a cancellation otherwise, so callers can tell
  // them apart.
  if (ctx.done()) {
    return Error::wrap("read ledger", ctx.deadlineExceeded() ? platform::httpclient::kDeadlineExceeded
                                                             : platform::httpclient::kCanceled);
  }
  return LedgerRead{std::move(*manifests),
                    LedgerIndex::of(std::move(attestations), std::move(vulnerabilities), std::move(sboms))};
}

// What one manifest's digest has in the ledger, and its trust and score.
struct ImageFacts {
  bool attested = false;
  bool sbom = false;
  // Points into the index's vulnerability map, so it is valid only while that index lives; null
  // when the digest has no scan.
  const ledgerVulnerability* scan = nullptr;
  // All zero without a scan, so trust then rests on attestation and SBOM alone.
  CVEBreakdown cves;
  std::string_view trust;
  double score = 0;
};

ImageFacts factsOf(const ledgerManifest& m, const LedgerIndex& index) {
  ImageFacts f;
  f.attested = index.attested.contains(m.digest);
  f.sbom = index.withSBOM.contains(m.digest);
  if (auto it = index.vulnerabilities.find(m.digest); it != index.vulnerabilities.end()) {
    f.scan = &it->second;
    const ledgerCVESummary& s = it->second.summary;
    f.cves = {.Critical = s.critical, .High = s.high, .Medium = s.medium, .Low = s.low};
  }
  f.trust = computeTrustLevel(f.attested, f.sbom, f.cves.Critical);
  f.score = computeComplianceScore(f.attested, f.sbom, f.cves.Critical, f.cves.High);
  return f;
}

double percentOf(std::int64_t part, std::int64_t total) {
  // Two decimals by the same method as round2: 41 of 47 gives 8723.4..., rounded to 8723, then
  // 87.23. A zero total gives 0 instead of a division by zero.
  return total > 0 ? std::round(static_cast<double>(part) / static_cast<double>(total) * 10000) / 100 : 0;
}

}  // namespace

// substr clamps the length, so a digest shorter than `n` comes back whole and an empty one stays
// empty.
std::string_view digestPrefix(std::string_view digest, std::size_t n) { return digest.substr(0, n); }

LedgerIndex LedgerIndex::of(std::vector<ledgerAttestation> attestations,
                            std::vector<ledgerVulnerability> vulnerabilities, std::vector<ledgerSBOM> sboms) {
  LedgerIndex index;
  // The sets collapse duplicate digests, and nothing else of these records is kept, so their
  // digests can be moved out.
  for (auto& a : attestations) index.attested.insert(std::move(a.digest));
  for (auto& v : vulnerabilities) {
    // Copied rather than moved, so the stored scan keeps its own digest; a later scan for the same
    // digest replaces an earlier one.
    std::string digest = v.digest;
    index.vulnerabilities.insert_or_assign(std::move(digest), std::move(v));
  }
  for (auto& s : sboms) index.withSBOM.insert(std::move(s.digest));
  return index;
}

Service::Service(std::unique_ptr<LedgerClient> client, platform::Clock clock)
    : client_(std::move(client)), clock_(std::move(clock)) {}

Result<std::shared_ptr<const ComplianceDashboard>> Service::GetDashboard(const Context& ctx) const {
  // A cached dashboard skips the ledger entirely.
  if (auto cached = client_->cached<ComplianceDashboard>(CachedView::dashboard)) return cached;
  auto built = buildDashboard(ctx);
  if (!built) {
    platform::log::printf("Compliance dashboard: ledger unavailable ({}), returning demo data",
                          escapeControls(built.error().message()));
    // Made per call and not stored, so a ledger that recovers is read on the next request; a
    // failed build yields demo data rather than an error.
    return std::shared_ptr<const ComplianceDashboard>(std::make_shared<ComplianceDashboard>(demoDashboard(clock_())));
  }
  auto shared = std::make_shared<const ComplianceDashboard>(std::move(*built));
  // Only a dashboard built from the ledger is cached.
  client_->storeCached(CachedView::dashboard, shared);
  return shared;
}

Result<ComplianceDashboard> Service::buildDashboard(const Context& ctx) const {
  // A list other than the manifests that fails is logged and read as empty, and the dashboard is
  // still built.
  auto read = readLedger(ctx, *client_, [](std::string_view what, const Error& err) {
    platform::log::printf("Compliance: {} unavailable: {}", what, escapeControls(err.message()));
  });
  if (!read) return read.error();
  const auto& manifests = read->manifests;
  const LedgerIndex& index = read->index;

  ComplianceDashboard d;
  d.TotalImages = static_cast<std::int64_t>(manifests.size());
  std::vector<VulnerableImage> vulnerable;
  vulnerable.reserve(manifests.size());
  // A digest listed in two manifests is counted twice, and its CVEs are summed twice.
  for (const auto& m : manifests) {
    const ImageFacts f = factsOf(m, index);
    d.CVEs.Critical += f.cves.Critical;
    d.CVEs.High += f.cves.High;
    d.CVEs.Medium += f.cves.Medium;
    d.CVEs.Low += f.cves.Low;
    if (f.attested) ++d.AttestedCount;
    if (f.sbom) ++d.WithSBOM;
    vulnerable.push_back({m.digest, m.repository, m.tag, f.cves.Critical, f.cves.High, f.cves.Total(),
                          std::string(f.trust), f.score});
  }
  // More critical CVEs first, then more high ones; medium and low never break ties, and std::sort
  // leaves equal rows in no fixed order.
  std::sort(vulnerable.begin(), vulnerable.end(), [](const VulnerableImage& a, const VulnerableImage& b) {
    if (a.CriticalCVEs != b.CriticalCVEs) return a.CriticalCVEs > b.CriticalCVEs;
    return a.HighCVEs > b.HighCVEs;
  });
  // At most ten rows; with no manifests the field stays unset instead of holding an empty list.
  if (vulnerable.size() > 10) vulnerable.resize(10);
  if (!manifests.empty()) d.TopVulnerable = std::move(vulnerable);
  d.AttestedPercent = percentOf(d.AttestedCount, d.TotalImages);
  d.SBOMPercent = percentOf(d.WithSBOM, d.TotalImages);
  d.FrameworkScores = computeFrameworkScores(d.TotalImages, d.AttestedCount, d.WithSBOM, d.CVEs);
  // Read once, so LastRefreshed and the fallback times given to undated alerts share one instant.
  const platform::TimePoint now = clock_();
  d.RecentAlerts = generateAlerts(manifests, index, now);
  d.LastRefreshed = Time(now);
  return d;
}

std::optional<std::vector<ComplianceAlert>> generateAlerts(const std::vector<ledgerManifest>& manifests,
                                                           const LedgerIndex& index, platform::TimePoint now) {
  std::vector<ComplianceAlert> alerts;
  for (const auto& m : manifests) {
    // An alert id is a kind prefix plus the first 12 digest characters, so two digests that share
    // those characters give equal ids.
    const std::string shortDigest(digestPrefix(m.digest, 12));
    // A scan with no critical CVE raises no alert; high CVEs alone never raise one.
    if (auto it = index.vulnerabilities.find(m.digest);
        it != index.vulnerabilities.end() && it->second.summary.critical > 0) {
      alerts.push_back({"cve-" + shortDigest, "cve_found", "critical",
                        fmt::format("{} critical CVE(s) found in {}:{}", it->second.summary.critical, m.repository, m.tag),
                        m.repository + ":" + m.tag, m.digest, it->second.scan_date});
    }
    // A digest missing from the attestation set raises a high alert, dated by the manifest's
    // creation time.
    if (!index.attested.contains(m.digest)) {
      alerts.push_back({"noatt-" + shortDigest, "attestation_expired", "high",
                        fmt::format("No attestation found for {}:{}", m.repository, m.tag), m.repository + ":" + m.tag,
                        m.digest, m.created_at});
    }
    if (!index.withSBOM.contains(m.digest)) {
      alerts.push_back({"nosbom-" + shortDigest, "sbom_missing", "medium",
                        fmt::format("SBOM not available for {}:{}", m.repository, m.tag), m.repository + ":" + m.tag,
                        m.digest, m.created_at});
    }
  }
  // No alert at all gives an empty optional, not an empty list.
  if (alerts.empty()) return std::nullopt;
  std::sort(alerts.begin(), alerts.end(), [](const ComplianceAlert& a, const ComplianceAlert& b) {
    // Zero timestamps sort after every real one; real ones go newest first.
    if (a.Timestamp.isZero() != b.Timestamp.isZero()) return b.Timestamp.isZero();
    return a.Timestamp.point() > b.Timestamp.point();
  });
  // Capped after sorting, so the first ten in that order are kept.
  if (alerts.size() > 10) alerts.resize(10);
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    // An undated alert is dated `now` minus its position in hours: the one at index 7 gets 7 hours
    // ago.
    if (alerts[i].Timestamp.isZero()) alerts[i].Timestamp = Time(now - std::chrono::hours(i));
  }
  return alerts;
}

Result<std::shared_ptr<const ImageList>> Service::buildImageList(const Context& ctx) const {
  if (auto cached = client_->cached<ImageList>(CachedView::images)) return cached;
  // Failed secondary lists pass silently here, while the dashboard logs them.
  auto read = readLedger(ctx, *client_, [](std::string_view, const Error&) {});
  if (!read) return read.error();
  ImageRows rows;
  rows.reserve(read->manifests.size());
  for (auto& m : read->manifests) {
    // The facts are taken before the moves below empty the manifest's fields.
    const ImageFacts f = factsOf(m, read->index);
    // A digest with no scan, or a scan without a date, falls back to the manifest's creation time.
    const Time scanned = f.scan && !f.scan->scan_date.isZero() ? f.scan->scan_date : m.created_at;
    rows.push_back({std::move(m.digest), std::move(m.registry), std::move(m.repository), std::move(m.tag), f.attested,
                     std::string(f.trust), f.sbom, f.cves.Critical, f.cves.High, f.cves.Medium, f.cves.Low, f.score,
                     scanned});
  }
  auto shared = std::make_shared<const ImageList>(std::move(rows));
  client_->storeCached(CachedView::images, shared);
  return shared;
}

Result<AttestationView> Service::GetAttestation(const Context& ctx, std::string_view digest) const {
  auto found = client_->fetchAttestation(ctx, digest);
  // A failed fetch gives the demo attestation with the demo flag set.
  if (!found) return AttestationView{demoAttestation(digest, clock_()), true};
  // A fetch that succeeded but found nothing gives JSON null, not demo data.
  if (!*found) return AttestationView{platform::json::Value(nullptr), false};
  return AttestationView{ledger::types::toJson(**found), false};
}

Result<ProvenanceGraph> Service::GetProvenance(const Context& ctx, std::string_view digest) const {
  auto document = client_->fetchProvenance(ctx, digest);
  // Only a failed fetch gives the demo graph; an empty document still builds a graph holding just
  // the image node.
  if (!document) return demoProvenance(digest, clock_());
  return buildProvenanceGraph(digest, *document);
}

ProvenanceGraph buildProvenanceGraph(std::string_view digest, const std::map<std::string, Value>& document) {
  const std::string s(digestPrefix(digest, 16));
  const std::string img = "img-" + s;
  ProvenanceGraph g;
  g.addNode({img, "image", "Image " + s, {{"digest", digest}}});
  // The value as metadata: an object as it is, anything else under "raw".
  auto metadataOf = [](const Value& v) { return v.is_object() ? AnyObject(v) : AnyObject{{"raw", AnyObject(v)}}; };
  // Each attached value gets an edge from the image node and a node of its own, and the node ids
  // share the 16-character prefix.
  auto add = [&](std::string id, const char* type, std::string label, const Value& value, const char* edge) {
    g.addEdge({img, id, edge});
    g.addNode({std::move(id), type, std::move(label), metadataOf(value)});
  };
  if (auto it = document.find("attestation"); it != document.end()) {
    add("att-" + s, "attestation", "Attestation", it->second, "attested_by");
  }
  if (auto it = document.find("sbom"); it != document.end()) add("sbom-" + s, "sbom", "SBOM", it->second, "depends_on");
  if (auto it = document.find("vulnerability_scan"); it != document.end()) {
    add("scan-" + s, "cve_report", "CVE Scan", it->second, "scanned_by");
  }
  // Only an array under "deployments" is read; any other value there adds nothing. Ids count from
  // 0 and labels from 1, so the first is deploy-<prefix>-0, labelled "Deployment 1".
  if (auto it = document.find("deployments"); it != document.end() && it->second.is_array()) {
    std::size_t i = 0;
    for (const Value& d : it->second) {
      add(fmt::format("deploy-{}-{}", s, i), "deployment", fmt::format("Deployment {}", i + 1), d, "deployed_to");
      ++i;
    }
  }
  return g;
}

}  // namespace ostrel::compliance
