/*
 * Tests of the provenance mapping and Service. Table-driven cases pin the node type, label and
 * status rules and the edge-strength rule. An exact JSON comparison fixes mapCanonicalGraph's node
 * and edge order and its metadata. Service tests run against a ledger double and a recording
 * server: the API key reaches every request, the reply's workload ID wins, and an empty reply
 * still yields a workload node. A failing ledger yields demo graphs with escaped log lines. The
 * demo graphs' shapes and clock-relative dates are checked directly.
 */
#include "pkg/provenance/service.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/json/json.hpp"
#include "platform/timefmt/timefmt.hpp"
#include "tests/doubles/ledger/ledger_double.hpp"
#include "tests/kit/log_capture.hpp"

namespace ostrel::provenance {
namespace {

using ledger::types::ArtifactRef;
using ledger::types::ManifestProvenance;
using ledger::types::ProvenanceGraph;
using ledger::types::ProvenanceNode;
using tests::doubles::LedgerDouble;

// One fixed instant serves both the client's and the service's clock, so demo dates in the
// expectations are exact.
const platform::TimePoint kNow = *platform::timefmt::parseRFC3339("2026-12-14T12:00:00Z");

// Encodes through the ledger JSON codec; the expected strings end in the newline this encoding
// appends.
std::string encode(const Graph& g) { return platform::json::encode(ledger::types::toJson(g)); }

// Each type string becomes one ArtifactRef, kept in order, so a case can put a matching type after
// a non-matching one.
ProvenanceNode artifact(std::vector<std::string> types) {
  ProvenanceNode n{.digest = "sha256:art", .kind = "artifact"};
  for (auto& t : types) n.artifacts.push_back(ArtifactRef{.type = t});
  return n;
}

TEST(VizNode, TypeLabelAndStatusRules) {
  ProvenanceNode manifest{.digest = "sha256:0123456789abcdef0123", .kind = "manifest"};
  ProvenanceNode att{.digest = "d", .kind = "attestation"};
  ProvenanceNode attTyped{.digest = "d", .kind = "attestation", .predicate_type = "slsa", .trust_level = "dev"};
  ProvenanceNode attDEV{.digest = "d", .kind = "attestation", .trust_level = "DEV"};
  // Differs from `manifest` only in the capital M, which sends it to the unknown-kind rule with
  // its digest as label.
  ProvenanceNode other{.digest = "sha256:0123456789abcdef0123", .kind = "Manifest"};
  struct Case {
    const char* name;
    ProvenanceNode node;
    const char *type, *label, *status;
  } cases[] = {
      {"sbom in any case", artifact({"SBOM-CycloneDX"}), "sbom", "CycloneDX SBOM", "verified"},
      {"cve before dex", artifact({"cve-dex"}), "cve_report", "CVE Scan Report", "verified"},
      {"vuln", artifact({"vuln-scan"}), "cve_report", "CVE Scan Report", "verified"},
      {"dex", artifact({"dex-graph"}), "dex", "DEX Dependency Graph", "verified"},
      {"sig", artifact({"cosign-sig"}), "signature", "Signature", "verified"},
      {"later artifacts do not count", artifact({"label", "sbom"}), "artifact", "Artifact", "verified"},
      {"no artifacts", artifact({}), "artifact", "Artifact", "verified"},
      {"manifest", manifest, "converted_image", "Image sha256:012345678", "verified"},
      {"attestation", att, "attestation", "Attestation", "verified"},
      {"dev attestation", attTyped, "attestation", "Attestation (slsa)", "info"},
      {"DEV is not dev", attDEV, "attestation", "Attestation", "verified"},
      {"kinds are exact", other, "artifact", "sha256:012345678", "verified"},
  };
  // Each case checks type, label and status together, so a case cannot pass on one rule while the
  // others drift.
  for (const auto& c : cases) {
    EXPECT_EQ(vizNodeType(c.node), c.type) << c.name;
    EXPECT_EQ(vizNodeLabel(c.node), c.label) << c.name;
    EXPECT_EQ(vizNodeStatus(c.node), c.status) << c.name;
  }
}

TEST(EdgeStrength, OnlySupersedesIsDerived) {
  EXPECT_EQ(edgeStrength("supersedes"), "derived");
  for (auto r : {"attests", "has-artifact", "whatever", "Supersedes"}) EXPECT_EQ(edgeStrength(r), "strong") << r;
}

// The expected JSON shows metadata keys in sorted order, and the source node directly after its
// manifest. noSource gets no source node yet still carries an all-empty "source" object. The
// source edge comes before both ledger edges.
TEST(MapCanonicalGraph, SourceNodesFirstEdgesAndMetadata) {
  ProvenanceGraph g;
  ProvenanceNode withSource{.digest = "sha256:0123456789abcdef0123", .kind = "manifest",
                            .parents = {"sha256:p"}};
  withSource.signatures.resize(2);
  withSource.manifest = ManifestProvenance{};
  // A source digest alone is enough to create the source node, whose label then falls back to
  // "Source Image".
  withSource.manifest->source.digest = "sha256:up";  // a digest but no repository
  withSource.manifest->source.registry_type = "oci";
  ProvenanceNode noSource{.digest = "sha256:m2", .kind = "manifest"};
  noSource.manifest = ManifestProvenance{};
  noSource.manifest->conversion.tool = "ostrel";
  g.nodes = {withSource, noSource, artifact({"sbom"})};
  // The first relation is "supersedes", so that edge comes out "derived"; the second stays
  // "strong".
  g.edges = {{"sha256:art", "sha256:m2", "supersedes"}, {"a", "b", "attests"}};
  EXPECT_EQ(encode(mapCanonicalGraph(g)),
            R"({"nodes":[{"id":"sha256:0123456789abcdef0123","type":"converted_image","label":"Image sha256:012345678",)"
            R"("status":"verified","metadata":{"conversion_tool":"","digest":"sha256:0123456789abcdef0123","kind":"manifest",)"
            R"("parents":["sha256:p"],"signature_count":2,"source":{"digest":"sha256:up","registry":"","repository":"","tag":""}}},)"
            R"({"id":"src-sha256:012345678","type":"source_image","label":"Source Image","status":"info",)"
            R"("metadata":{"digest":"sha256:up","registry":"","registry_type":"oci","repository":"","tag":""}},)"
            R"({"id":"sha256:m2","type":"converted_image","label":"Image sha256:m2","status":"verified",)"
            R"("metadata":{"conversion_tool":"ostrel","digest":"sha256:m2","kind":"manifest",)"
            R"("source":{"digest":"","registry":"","repository":"","tag":""}}},)"
            R"({"id":"sha256:art","type":"sbom","label":"CycloneDX SBOM","status":"verified",)"
            R"("metadata":{"artifact_count":1,"digest":"sha256:art","kind":"artifact"}}],)"
            R"("edges":[{"source":"src-sha256:012345678","target":"sha256:0123456789abcdef0123","label":"converted_from","type":"strong"},)"
            R"({"source":"sha256:art","target":"sha256:m2","label":"supersedes","type":"derived"},)"
            R"({"source":"a","target":"b","label":"attests","type":"strong"}],"isDemo":false})" "\n");

  // With no nodes or edges, both lists encode as null rather than [].
  EXPECT_EQ(encode(mapCanonicalGraph({})), R"({"nodes":null,"edges":null,"isDemo":false})" "\n");
}

class ServiceTest : public ::testing::Test {
 protected:
  // Builds a Service whose LedgerClient targets `url` with key "k3y"; the client and the service
  // share the fixed clock.
  std::unique_ptr<Service> over(const std::string& url) {
    platform::Clock clock = [] { return kNow; };
    return std::make_unique<Service>(
        std::make_unique<compliance::LedgerClient>(compliance::LedgerSettings{.baseURL = url, .apiKey = "k3y"}, clock),
        clock);
  }
};

TEST_F(ServiceTest, LedgerGraphsCarryTheKey) {
  LedgerDouble ledger;
  auto svc = over(ledger.url());
  auto g = svc->GetGraph(platform::Context::background(), std::string(LedgerDouble::kWeb));
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->IsDemo);
  // Node [3] is "info". Of the mapping's rules, only a "dev" attestation or a source node gives
  // that status, and the source node sits at index 1.
  EXPECT_EQ(g->Nodes->size(), 4u);  // manifest, its source, SBOM artifact, attestation
  EXPECT_EQ(g->Edges->size(), 3u);
  EXPECT_EQ((*g->Nodes)[3].Status, "info");

  // "asked-for" differs from the workload ID in the reply, so the assertions below show which of
  // the two is used.
  auto wl = svc->GetGraphForWorkload(platform::Context::background(), "asked-for");
  ASSERT_TRUE(wl);
  EXPECT_FALSE(wl->IsDemo);
  ASSERT_EQ(wl->Nodes->size(), 5u);
  EXPECT_EQ(wl->Nodes->front().ID, "workload-wl-web");  // the reply's id wins
  // The metadata holds exactly the two keys set by the Service, dumped in sorted order.
  EXPECT_EQ(wl->Nodes->front().Metadata.dump(), R"({"type":"jorvainer","workload_id":"wl-web"})");
  EXPECT_EQ(wl->Edges->back().Source, "workload-wl-web");
  EXPECT_EQ(wl->Edges->back().Target, LedgerDouble::kWeb);
  EXPECT_EQ(wl->Edges->back().Label, "depends_on");

  // Every request the double received carried the configured key as a Bearer token.
  for (const auto& r : ledger.server().requests()) EXPECT_EQ(r.headers.get("Authorization"), "Bearer k3y") << r.target;
}

// With a null node list, the Nodes vector is emplaced empty. With an empty root_digest, no edge is
// added and Edges stays null.
TEST_F(ServiceTest, WorkloadGraphWithoutNodesOrRoot) {
  tests::kit::RecordingServer ledger;
  ledger.replyJson("GET", "/v1/provenance/workload/{id}", 200, R"({"root_digest":"","nodes":null,"edges":null})");
  auto wl = over(ledger.url())->GetGraphForWorkload(platform::Context::background(), "wl-1");
  ASSERT_TRUE(wl);
  EXPECT_EQ(encode(*wl),
            R"({"nodes":[{"id":"workload-wl-1","type":"deployment","label":"Workload: wl-1","status":"verified",)"
            R"("metadata":{"type":"jorvainer","workload_id":"wl-1"}}],"edges":null,"isDemo":false})" "\n");
}

TEST_F(ServiceTest, LedgerDownGivesTheDemoGraphsAndOneEscapedLine) {
  // notFound mode makes both fetches fail, which must still yield demo graphs rather than errors.
  LedgerDouble ledger(LedgerDouble::Mode::notFound);
  auto svc = over(ledger.url());
  tests::kit::LogCapture log;
  // The newline in the digest tests escaping: the graph must keep the raw bytes while the log must
  // not.
  auto g = svc->GetGraph(platform::Context::background(), "sha256:a\nforged");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->IsDemo);
  EXPECT_EQ(g->Nodes->size(), 8u);
  EXPECT_EQ(g->Edges->size(), 9u);
  EXPECT_EQ((*g->Nodes)[1].Metadata["digest"], "sha256:a\nforged");  // whole in the converted node
  // The digest is 15 bytes, shorter than the 16-byte truncation, so the source ID keeps it whole,
  // newline included.
  EXPECT_EQ((*g->Nodes)[0].ID, "src-sha256:a\nforged");

  auto wl = svc->GetGraphForWorkload(platform::Context::background(), "wl\r\n1");
  ASSERT_TRUE(wl);
  EXPECT_TRUE(wl->IsDemo);
  EXPECT_EQ(wl->Nodes->size(), 9u);
  EXPECT_EQ(wl->Edges->size(), 10u);
  // The last edge targets the fixed digest's converted node whatever workload ID was asked for.
  EXPECT_EQ(wl->Edges->back().Target, "conv-sha256:e3b0c4429");

  const std::string text = log.text();
  // Every line is a dated line of its own: the path values started none.
  std::istringstream lines(text);
  // Each log line must begin with the logger's timestamp, checked by its first two characters. An
  // unescaped newline in a digest or workload ID would start a line without one.
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("20")) << line;
  EXPECT_NE(text.find("Provenance: ledger unavailable (fetch provenance graph: "), std::string::npos) << text;
  // The doubled backslash matches the two-character escape "\n" that escapeControls writes in
  // place of the newline.
  EXPECT_NE(text.find("), returning demo data for sha256:a\\nforged\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Provenance: ledger unavailable for workload wl\\r\\n1 (fetch workload provenance graph: "),
            std::string::npos)
      << text;
}

// Built directly, demo graphs report IsDemo false; only the Service sets it.
TEST(DemoGraphs, ShapesAndDates) {
  Graph g = DemoGraphForDigest("sha256:0123456789abcdef", kNow);
  EXPECT_FALSE(g.IsDemo);
  ASSERT_EQ(g.Nodes->size(), 8u);
  EXPECT_EQ((*g.Nodes)[0].ID, "src-sha256:012345678");
  EXPECT_EQ((*g.Nodes)[3].Status, "warning");
  // The attestation is node [4], and its expiry is kNow plus 365 × 24 hours.
  EXPECT_EQ((*g.Nodes)[4].Metadata["expires_at"], "2027-12-14T12:00:00Z");
  EXPECT_EQ((*g.Nodes)[4].Metadata["slsa_level"], "3");
  EXPECT_EQ((*g.Edges)[5].Type, "weak");
  EXPECT_EQ((*g.Edges)[4].Type, "derived");

  Graph wl = DemoGraphForWorkload("wl-1", kNow);
  ASSERT_EQ(wl.Nodes->size(), 9u);
  ASSERT_EQ(wl.Edges->size(), 10u);
  // The workload node is created 96 hours before kNow.
  EXPECT_EQ(wl.Nodes->front().Metadata["created_at"], "2026-12-10T12:00:00Z");
  // The inserted workload node pushes the demo source node from index 0 to 1.
  EXPECT_EQ(wl.Nodes->at(1).ID, "src-sha256:e3b0c4429");
}

}  // namespace
}  // namespace ostrel::provenance
