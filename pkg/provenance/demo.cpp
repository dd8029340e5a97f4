// The demonstration graphs: a fixed image history, dated from `now`.
#include <chrono>

#include "ledger/types/time.hpp"
#include "pkg/provenance/service.hpp"

namespace ostrel::provenance {
namespace {

using std::chrono::hours;

// The public registry and the platform's own registry of the history.
constexpr std::string_view kPublicRegistry = "registry.example.com";
// The registry the converted image is listed under, while kPublicRegistry names where the source
// image came from.
constexpr std::string_view kPlatformRegistry = "images.example.net";
// A fixed digest that every demonstration workload graph is built around. Its node IDs are
// therefore the same whatever workload is asked for.
constexpr std::string_view kEmptyDigest = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Formats a time point as RFC 3339 to whole seconds. Every demo date is an offset from `now`, so
// the graph's dates move with the clock passed in.
std::string at(platform::TimePoint t) { return ledger::types::Time(t).rfc3339Seconds(); }

}  // namespace

// Node IDs are a kind prefix plus the first 16 bytes of `digest`, e.g. "sha256:0123456789abcdef"
// gives "src-sha256:012345678". The full digest appears only in the converted node's metadata. The
// digest is copied in as given, with no escaping.
Graph DemoGraphForDigest(std::string_view digest, platform::TimePoint now) {
  // A copy is kept because truncateDigest returns a view into `digest`.
  const std::string s(truncateDigest(digest));
  const std::string src = "src-" + s, conv = "conv-" + s, sbom = "sbom-" + s, cve = "cve-" + s, att = "att-" + s,
                    dex = "dex-" + s, prod = "deploy-prod-" + s, staging = "deploy-staging-" + s;
  Graph g;
  // The order is fixed: source, converted, sbom, cve, attestation, dex, prod, staging; callers and
  // tests index into it. Dates run backwards from `now`: pulled 72 h before, converted 70,
  // attested 69, scanned 68. Expiry is 365 days after `now`.
  g.Nodes = std::vector<Node>{
      {src, "source_image", std::string(kPublicRegistry) + "/library/nginx:latest", "info",
       AnyObject{{"registry", kPublicRegistry},
                 {"repository", "library/nginx"},
                 {"tag", "latest"},
                 {"digest", "sha256:0f04e4f646a3f14bf31d8bc8d885b6c951fdcf42589d06845f64d18aec6a3c4d"},
                 {"pulled_at", at(now - hours(72))},
                 {"size", "187 MB"},
                 {"arch", "linux/amd64"}}},
      {conv, "converted_image", "public/nginx:latest", "verified",
       AnyObject{{"registry", kPlatformRegistry},
                 {"repository", "public/nginx"},
                 {"tag", "latest"},
                 {"digest", digest},
                 {"converted_at", at(now - hours(70))},
                 {"size", "24 MB"},
                 {"reduction", "87.2%"},
                 {"base", "jorv-runtime-minimal"},
                 {"arch", "linux/amd64"}}},
      {sbom, "sbom", "CycloneDX SBOM", "verified",
       AnyObject{{"format", "CycloneDX 1.5"},
                 {"packages", 142},
                 {"generated_at", at(now - hours(70))},
                 {"tool", "syft v1.4.1"},
                 {"components", {{"libraries", 98}, {"frameworks", 12}, {"applications", 3}, {"os_packages", 29}}}}},
      {cve, "cve_report", "CVE Scan Report", "warning",
       AnyObject{{"scanner", "Trivy v0.56.2"},
                 {"scanned_at", at(now - hours(68))},
                 {"critical", 0},
                 {"high", 2},
                 {"medium", 5},
                 {"low", 11},
                 {"total", 18},
                 {"fixed_avail", 7},
                 {"top_cves", AnyObject::array({
                                  {{"id", "CVE-2024-45490"}, {"severity", "high"}, {"package", "libexpat"}, {"fixed_in", "2.6.3"}},
                                  {{"id", "CVE-2024-41110"}, {"severity", "high"}, {"package", "openssl"}, {"fixed_in", "3.0.15"}},
                              })}}},
      {att, "attestation", "TLB Attestation", "verified",
       AnyObject{{"type", "tessary-ledger-bundle"},
                 {"version", "1.0"},
                 {"signer", "Brennock Platform Key"},
                 {"algorithm", "ed25519"},
                 {"key_id", "br-platform-2024"},
                 {"verified", true},
                 {"signed_at", at(now - hours(69))},
                 {"expires_at", at(now + hours(365 * 24))},
                 {"sections", 13},
                 {"slsa_level", "3"}}},
      {dex, "dex", "DEX Dependency Graph", "verified",
       AnyObject{{"format", "Brennock DEX v1"},
                 {"generated_at", at(now - hours(69))},
                 {"direct_deps", 12},
                 {"transitive", 89},
                 {"total", 101},
                 {"licenses_found", 6},
                 {"license_breakdown",
                  {{"MIT", 52}, {"Apache-2.0", 28}, {"BSD-3", 14}, {"ISC", 4}, {"MPL-2.0", 2}, {"GPL-2.0", 1}}},
                 {"copyleft_risk", "low"}}},
      {prod, "deployment", "prod-node-1", "verified",
       AnyObject{{"node", "prod-node-1"},
                 {"cluster", "prod-us-east"},
                 {"namespace", "web-tier"},
                 {"status", "running"},
                 {"deployed_at", at(now - hours(48))},
                 {"replicas", 3},
                 {"health", "healthy"},
                 {"uptime", "48h12m"}}},
      {staging, "deployment", "staging-node-2 (frozen)", "info",
       AnyObject{{"node", "staging-node-2"},
                 {"cluster", "staging-us-east"},
                 {"namespace", "web-tier"},
                 {"status", "frozen"},
                 {"deployed_at", at(now - hours(96))},
                 {"frozen_at", at(now - hours(24))},
                 {"replicas", 1},
                 {"health", "frozen"},
                 {"s2z", true}}},
  };
  // The edge to dex is "derived" and both edges into the attestation are "weak". Together with the
  // cve node's "warning" status, these are values that mapCanonicalGraph never produces.
  g.Edges = std::vector<Edge>{
      {src, conv, "converted_from", "strong"}, {conv, sbom, "scanned_by", "strong"},
      {conv, cve, "scanned_by", "strong"},     {conv, att, "attested_by", "strong"},
      {conv, dex, "depends_on", "derived"},    {sbom, att, "attested_by", "weak"},
      {cve, att, "attested_by", "weak"},       {conv, prod, "deployed_to", "strong"},
      {conv, staging, "deployed_to", "strong"},
  };
  // IsDemo is left false here; the Service sets it when it falls back to this graph.
  return g;
}

Graph DemoGraphForWorkload(std::string_view workloadID, platform::TimePoint now) {
  // Every workload graph reuses the graph of the one fixed digest; only the workload node and its
  // edge vary.
  Graph g = DemoGraphForDigest(kEmptyDigest, now);
  const std::string id = "workload-" + std::string(workloadID);
  // Inserting at the front keeps the workload node first and shifts every demo node down by one,
  // so the source node moves to index 1.
  g.Nodes->insert(g.Nodes->begin(), Node{id, "deployment", "Workload: " + std::string(workloadID), "verified",
                                         AnyObject{{"workload_id", workloadID},
                                                   {"type", "jorvainer"},
                                                   {"created_at", at(now - hours(96))},
                                                   {"owner", "platform-team"}}});
  // Appended after the nine demo edges, this becomes the tenth and last edge. Its target is
  // rebuilt with the same "conv-" prefix and truncation so that it names the converted node's ID.
  // The workload ID enters both IDs unescaped.
  g.addEdge({id, "conv-" + std::string(truncateDigest(kEmptyDigest)), "depends_on", "strong"});
  return g;
}

}  // namespace ostrel::provenance
