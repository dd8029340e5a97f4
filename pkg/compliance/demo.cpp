/*
 * Builds the fixed demonstration payloads for the dashboard, image list, attestation and
 * provenance views. Every time in them is an offset from the caller's `now`, so calls with
 * different clocks give the same rows with shifted dates. Tables of character literals are
 * declared static constexpr and copied into the owning record types on each call. The dashboard
 * and provenance results set IsDemo themselves. The image rows and the attestation object carry no
 * flag of their own; the service marks them as demo where it returns them.
 */
#include "pkg/compliance/demo.hpp"

#include <chrono>
#include <string>

#include "pkg/compliance/service.hpp"

namespace ostrel::compliance {
namespace {

using std::chrono::hours;

// A point `h` whole hours before `now`; an offset of 2 gives now minus 7200 seconds.
Time hoursAgo(platform::TimePoint now, int h) { return Time(now - hours(h)); }

}  // namespace

ComplianceDashboard demoDashboard(platform::TimePoint now) {
  // The counts agree with the percentages as percentOf rounds them: 41 of 47 is 87.234..., kept as
  // 87.23, and 38 of 47 is 80.851..., kept as 80.85.
  ComplianceDashboard d{
      .TotalImages = 47,
      .AttestedCount = 41,
      .AttestedPercent = 87.23,
      .WithSBOM = 38,
      .SBOMPercent = 80.85,
      .CVEs = {.Critical = 3, .High = 12, .Medium = 34, .Low = 67},
  };
  // After the name come score, automated, manual and total checks, the order
  // computeFrameworkScores fills them in; these totals (20, 24, 23, 30) are fixed figures, not the
  // 23, 27, 29 and 33 the computed scores carry.
  d.FrameworkScores.emplace(kEUAIAct, FrameworkScore{"EU AI Act", 82.5, 17, 3, 20});
  d.FrameworkScores.emplace(kNISTAIRMF, FrameworkScore{"NIST AI RMF", 78.3, 19, 5, 24});
  d.FrameworkScores.emplace(kSOC2Type2, FrameworkScore{"SOC 2 Type II", 91.2, 15, 8, 23});
  d.FrameworkScores.emplace(kISO27001, FrameworkScore{"ISO 27001", 85.7, 20, 10, 30});

  // One alert as plain pointers and an hour offset, so the table below can be a constant
  // expression; the offset becomes a timestamp only when the alert is built.
  struct AlertRow {
    const char *id, *type, *severity, *message, *image, *digest;
    int hours;
  };
  // Offsets rise from 2 to 42 hours, so the alerts already stand newest first, the order
  // generateAlerts sorts real alerts into, and eight stays under its cap of ten.
  static constexpr AlertRow kAlerts[] = {
      {"alert-001", "cve_found", "critical", "CVE-2024-38816 found in spring-webmvc:6.1.12 (nginx-proxy:latest)",
       "nginx-proxy:latest", "sha256:a1b2c3d4e5f6", 2},
      {"alert-002", "attestation_expired", "high", "Attestation expired for postgres:16-alpine (30 days)",
       "postgres:16-alpine", "sha256:b2c3d4e5f6a7", 6},
      {"alert-003", "sbom_missing", "medium", "SBOM not generated for custom-app:v2.1.0", "custom-app:v2.1.0",
       "sha256:c3d4e5f6a7b8", 12},
      {"alert-004", "cve_found", "high", "CVE-2024-41110 found in moby/buildkit:0.15.1 (builder-image:latest)",
       "builder-image:latest", "sha256:d4e5f6a7b8c9", 18},
      {"alert-005", "policy_violation", "medium", "Image redis:7-alpine missing required labels (maintainer, version)",
       "redis:7-alpine", "sha256:e5f6a7b8c9d0", 24},
      {"alert-006", "cve_found", "critical", "CVE-2024-45490 found in libexpat:2.5.0 (python:3.12-slim)",
       "python:3.12-slim", "sha256:f6a7b8c9d0e1", 30},
      {"alert-007", "attestation_expired", "high", "No attestation found for node:22-alpine", "node:22-alpine",
       "sha256:a7b8c9d0e1f2", 36},
      {"alert-008", "sbom_missing", "medium", "SBOM outdated for grafana:11.0.0 (generated 45 days ago)",
       "grafana:11.0.0", "sha256:b8c9d0e1f2a3", 42},
  };
  // RecentAlerts is optional; emplace() sets it to an empty vector and returns it, so the field is
  // present before the loop fills it.
  auto& alerts = d.RecentAlerts.emplace();
  for (const auto& a : kAlerts) {
    alerts.push_back({a.id, a.type, a.severity, a.message, a.image, a.digest, hoursAgo(now, a.hours)});
  }

  // Ordered as buildDashboard sorts real rows, more critical CVEs first and then more high ones:
  // (2, 5) before (1, 3) before (0, 4). Each row is digest, repository, tag, critical, high, total
  // CVEs, trust and score.
  d.TopVulnerable = std::vector<VulnerableImage>{
      {"sha256:a1b2c3d4", "nginx-proxy", "latest", 2, 5, 18, std::string(kTrustBlocked), 25},
      {"sha256:b2c3d4e5", "python", "3.12-slim", 1, 3, 12, std::string(kTrustBlocked), 35},
      {"sha256:c3d4e5f6", "builder-image", "latest", 0, 4, 9, std::string(kTrustWarning), 55},
      {"sha256:d4e5f6a7", "node", "22-alpine", 0, 3, 7, std::string(kTrustAttested), 65},
      {"sha256:e5f6a7b8", "redis", "7-alpine", 0, 1, 4, std::string(kTrustAttested), 75},
  };
  // Stamped with the caller's `now` itself, so the view shows it as just refreshed.
  d.LastRefreshed = Time(now);
  d.IsDemo = true;
  return d;
}

ImageRows demoImages(platform::TimePoint now) {
  // Trust is a string_view rather than a std::string so the row table can be constexpr; it becomes
  // an owned string when each record is built.
  struct Row {
    const char *digest, *repository, *tag;
    bool attested;
    std::string_view trust;
    bool sbom;
    std::int64_t critical, high, medium, low;
    double score;
    int hours;
  };
  // Offsets rise from 2 to 28 hours, so before any sort the rows run from most to least recently
  // scanned.
  static constexpr Row kRows[] = {
      {"sha256:a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6", "postgres", "16-alpine", true, kTrustVerified, true, 0, 0, 2, 5, 100, 2},
      {"sha256:b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7", "nginx", "1.27-alpine", true, kTrustVerified, true, 0, 0, 1, 3, 100, 3},
      {"sha256:c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8", "redis", "7-alpine", true, kTrustAttested, false, 0, 1, 3, 5, 75, 4},
      {"sha256:d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9", "node", "22-alpine", false, kTrustUnverified, true, 0, 3, 5, 8, 55, 6},
      {"sha256:e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0", "python", "3.12-slim", true, kTrustBlocked, true, 1, 3, 7, 12, 35, 8},
      {"sha256:f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1", "nginx-proxy", "latest", false, kTrustBlocked, false, 2, 5, 8, 14, 20,
       10},
      {"sha256:a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2", "grafana", "11.0.0", true, kTrustVerified, true, 0, 0, 3, 6, 100, 12},
      {"sha256:b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3", "caddy", "2.8", true, kTrustVerified, true, 0, 0, 0, 2, 100, 14},
      {"sha256:c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4", "alpine", "3.21", true, kTrustVerified, true, 0, 0, 0, 0, 100, 16},
      {"sha256:d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5", "builder-image", "latest", true, kTrustWarning, true, 0, 4, 6, 10, 55,
       20},
      {"sha256:e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6", "custom-app", "v2.1.0", false, kTrustUnverified, false, 0, 2, 4, 7, 40,
       24},
      {"sha256:f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7", "traefik", "v3.1", true, kTrustVerified, true, 0, 0, 1, 4, 100, 28},
  };
  ImageRows rows;
  // Reserving the table's size keeps the loop from reallocating; every row gets the same
  // demonstration registry.
  rows.reserve(std::size(kRows));
  for (const auto& r : kRows) {
    rows.push_back({r.digest, std::string(kDemoRegistry), r.repository, r.tag, r.attested, std::string(r.trust), r.sbom,
                    r.critical, r.high, r.medium, r.low, r.score, hoursAgo(now, r.hours)});
  }
  return rows;
}

platform::json::Value demoAttestation(std::string_view digest, platform::TimePoint now) {
  // A null detail marks the one section whose text is made from the requested digest instead of
  // being fixed.
  static constexpr std::pair<const char*, const char*> kSections[] = {
      {"Image Identity", nullptr},
      {"Build Provenance", "Built from verified source, reproducible build"},
      {"Source Integrity", "Source commit SHA verified against VCS"},
      {"Dependencies", "All dependencies verified against known-good hashes"},
      {"Runtime Base", "jorv-runtime-minimal v1.2.0"},
      {"Security Scan", "Trivy scan completed, no critical vulnerabilities"},
      {"SBOM Generation", "CycloneDX 1.5 SBOM generated and attached"},
      {"Policy Compliance", "Meets Brennock security policy v2.0"},
      {"Signature", "Ed25519 signature valid"},
      {"Timestamp Authority", "RFC 3161 timestamp from trusted TSA"},
      {"Supply Chain", "SLSA Level 3 provenance verified"},
      {"Deployment Policy", "Meets deployment gate requirements"},
      {"Audit Trail", "Full audit trail recorded in TessaryLedger"},
  };
  AnyObject sections = AnyObject::array();
  // Pre-incremented below, so the section ids run "1" to "13", as strings.
  int id = 0;
  // For the null detail the text is "Image digest: " plus the first 16 characters of `digest`; a
  // shorter digest is used whole, since digestPrefix clamps the length.
  for (const auto& [name, detail] : kSections) {
    sections.push_back({
        {"id", std::to_string(++id)},
        {"name", name},
        {"status", "verified"},
        {"detail", detail ? std::string(detail) : "Image digest: " + std::string(digestPrefix(digest, 16))},
    });
  }
  // Signed 48 hours before `now` and expiring 365 days after it; both times go out as RFC 3339
  // text.
  AnyObject a = {
      {"digest", digest},
      {"type", "tessary-ledger-bundle"},
      {"version", "1.0"},
      {"signer", "Brennock Platform Key"},
      {"verified", true},
      {"signature", {{"algorithm", "ed25519"}, {"keyid", "br-platform-2024"}, {"valid", true}}},
      {"timestamp", Time(now - hours(48)).rfc3339()},
      {"expires_at", Time(now + hours(365 * 24)).rfc3339()},
      {"sections", std::move(sections)},
  };
  return platform::json::Value(a);
}

ProvenanceGraph demoProvenance(std::string_view digest, platform::TimePoint now) {
  // The 16-character prefix names every node, in the id scheme buildProvenanceGraph uses for real
  // documents. The one deployment here is "deploy-" plus the prefix, with no index.
  const std::string s(digestPrefix(digest, 16));
  const std::string img = "img-" + s;
  ProvenanceGraph g;
  g.Nodes = std::vector<GraphNode>{
      {img, "image", "Image " + s, {{"digest", digest}, {"size", "49 MB"}}},
      {"att-" + s, "attestation", "TLB Attestation", {{"signer", "Brennock Platform Key"}, {"verified", true}}},
      {"sbom-" + s, "sbom", "CycloneDX SBOM", {{"format", "CycloneDX 1.5"}, {"packages", 142}}},
      {"scan-" + s, "cve_report", "CVE Scan Report",
       {{"scanner", "Trivy"}, {"scan_date", Time(now - hours(24)).rfc3339Seconds()}}},
      {"deploy-" + s, "deployment", "Production Deploy", {{"cluster", "prod-us-east"}, {"namespace", "default"}}},
  };
  // Every edge starts at the image node and carries the label a real graph gives that kind of
  // node.
  g.Edges = std::vector<GraphEdge>{
      {img, "att-" + s, "attested_by"},
      {img, "sbom-" + s, "depends_on"},
      {img, "scan-" + s, "scanned_by"},
      {img, "deploy-" + s, "deployed_to"},
  };
  g.IsDemo = true;
  return g;
}

}  // namespace ostrel::compliance
