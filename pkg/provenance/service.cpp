/*
 * Maps the ledger's canonical provenance graph into the front end's typed graph and serves it,
 * falling back to demonstration data. Each ledger node takes its type and label from a single rule
 * chain, plus a status and a metadata object. A manifest node with a source repository or digest
 * also yields a synthetic source_image node and a converted_from edge. The Service reads through
 * its LedgerClient and maps the reply. On any error it logs one escaped line and returns the demo
 * graph, dated by its clock and flagged IsDemo.
 */
#include "pkg/provenance/service.hpp"

#include "platform/log/log.hpp"
#include "platform/strfmt/ascii.hpp"

namespace ostrel::provenance {
namespace {

using ledger::types::ProvenanceNode;
using platform::log::escapeControls;

// The lower-cased type of the node's first artifact; later ones never count.
std::string artifactTypeOf(const ProvenanceNode& node) {
  // Only the front artifact counts, and it is ASCII-lowercased, so "SBOM-CycloneDX" matches
  // "sbom". No artifacts gives an empty type, which falls through to plain "artifact".
  return node.artifacts.empty() ? std::string() : platform::strfmt::asciiLower(node.artifacts.front().type);
}

// Type and label of a node, decided together: the first rule that matches.
std::pair<std::string, std::string> typeAndLabel(const ProvenanceNode& node) {
  // Kinds are compared exactly and case-sensitively, so "Manifest" falls through to the last rule.
  if (node.kind == "artifact") {
    const std::string t = artifactTypeOf(node);
    // The substring tests run in order, so the first hit wins. A type containing both "cve" and
    // "dex" becomes cve_report.
    auto has = [&t](std::string_view s) { return t.find(s) != std::string::npos; };
    if (has("sbom")) return {"sbom", "CycloneDX SBOM"};
    if (has("cve") || has("vuln")) return {"cve_report", "CVE Scan Report"};
    if (has("dex")) return {"dex", "DEX Dependency Graph"};
    if (has("sig")) return {"signature", "Signature"};
    return {"artifact", "Artifact"};
  }
  // The label carries the truncated digest, e.g. "sha256:0123456789abcdef0123" gives "Image
  // sha256:012345678".
  if (node.kind == "manifest") return {"converted_image", "Image " + std::string(truncateDigest(node.digest))};
  if (node.kind == "attestation") {
    return {"attestation", node.predicate_type.empty() ? "Attestation" : "Attestation (" + node.predicate_type + ")"};
  }
  // Unknown kinds share the "artifact" type with artifact nodes, but they are labelled by their
  // truncated digest instead of the fixed "Artifact".
  return {"artifact", std::string(truncateDigest(node.digest))};
}

Edge strongEdge(std::string source, std::string target, std::string label) {
  return {std::move(source), std::move(target), std::move(label), "strong"};
}

}  // namespace

// substr clamps its count, so a digest shorter than 16 bytes is returned whole. The result views
// the caller's storage and must not outlive it.
std::string_view truncateDigest(std::string_view digest) { return digest.substr(0, 16); }

// Each of these runs the whole rule chain; mapCanonicalGraph calls typeAndLabel once and takes
// both parts.
std::string vizNodeType(const ProvenanceNode& node) { return typeAndLabel(node).first; }
std::string vizNodeLabel(const ProvenanceNode& node) { return typeAndLabel(node).second; }

std::string vizNodeStatus(const ProvenanceNode& node) {
  // Only an attestation whose trust level is exactly "dev" is "info"; "DEV" and every other kind
  // give "verified".
  return node.kind == "attestation" && node.trust_level == "dev" ? "info" : "verified";
}

// Digest and kind are always written; the other fields appear only when non-empty. Artifacts and
// signatures are reported as counts, not lists. When a manifest record exists, its four source
// fields and the conversion tool are written even when they are empty.
AnyObject vizNodeMetadata(const ProvenanceNode& node) {
  AnyObject m = {{"digest", node.digest}, {"kind", node.kind}};
  if (!node.predicate_type.empty()) m["predicate_type"] = node.predicate_type;
  if (!node.trust_level.empty()) m["trust_level"] = node.trust_level;
  if (!node.parents.empty()) m["parents"] = node.parents;
  if (!node.artifacts.empty()) m["artifact_count"] = node.artifacts.size();
  if (!node.signatures.empty()) m["signature_count"] = node.signatures.size();
  if (node.manifest) {
    const auto& src = node.manifest->source;
    m["source"] = {{"registry", src.registry}, {"repository", src.repository}, {"tag", src.tag}, {"digest", src.digest}};
    m["conversion_tool"] = node.manifest->conversion.tool;
  }
  return m;
}

// Exact, case-sensitive match: "Supersedes" is strong.
std::string edgeStrength(std::string_view relation) { return relation == "supersedes" ? "derived" : "strong"; }

// Each synthetic source node is added directly after its manifest. Its edges are collected and
// then added ahead of all ledger edges. An input with no nodes and no edges leaves Nodes and Edges
// unset, so they encode as null.
Graph mapCanonicalGraph(const ledger::types::ProvenanceGraph& graph) {
  Graph g;
  std::vector<Edge> sourceEdges;
  for (const ProvenanceNode& node : graph.nodes) {
    auto [type, label] = typeAndLabel(node);
    g.addNode({node.digest, std::move(type), std::move(label), vizNodeStatus(node), vizNodeMetadata(node)});
    if (node.kind != "manifest" || !node.manifest) continue;
    const auto& src = node.manifest->source;
    // A source node needs a repository or a digest; a registry or tag alone produces none.
    if (src.repository.empty() && src.digest.empty()) continue;
    std::string id = "src-" + std::string(truncateDigest(node.digest));
    // The label falls back to "Source Image" when the repository is empty. Source nodes are always
    // "info".
    g.addNode({id, "source_image", src.repository.empty() ? "Source Image" : src.repository, "info",
               AnyObject{{"registry", src.registry},
                         {"repository", src.repository},
                         {"tag", src.tag},
                         {"digest", src.digest},
                         {"registry_type", src.registry_type}}});
    sourceEdges.push_back(strongEdge(std::move(id), node.digest, "converted_from"));
  }
  for (auto& e : sourceEdges) g.addEdge(std::move(e));
  for (const auto& e : graph.edges) g.addEdge({e.from, e.to, e.relation, edgeStrength(e.relation)});
  return g;
}

Service::Service(std::unique_ptr<compliance::LedgerClient> ledgerClient, platform::Clock clock)
    : ledgerClient_(std::move(ledgerClient)), clock_(std::move(clock)) {}

Result<Graph> Service::buildGraphFromLedger(const platform::Context& ctx, std::string_view digest) const {
  auto graph = ledgerClient_->FetchProvenanceGraph(ctx, digest);
  // The failure is wrapped with its context and returned; GetGraph turns any failure into the demo
  // graph.
  if (!graph) return Error::wrap("fetch provenance graph", graph.error());
  return mapCanonicalGraph(*graph);
}

Result<Graph> Service::buildWorkloadGraphFromLedger(const platform::Context& ctx,
                                                    std::string_view workloadID) const {
  auto graph = ledgerClient_->FetchWorkloadProvenanceGraph(ctx, workloadID);
  if (!graph) return Error::wrap("fetch workload provenance graph", graph.error());
  Graph g = mapCanonicalGraph(*graph);
  // The workload ID in the reply wins over the one requested, which is used only when the reply
  // leaves it empty.
  const std::string wlID = graph->workload_id.empty() ? std::string(workloadID) : graph->workload_id;
  const std::string id = "workload-" + wlID;
  // Nodes is unset when the ledger returned none, so it is emplaced empty. The reply then still
  // yields a graph holding just the workload node.
  auto& nodes = g.Nodes ? *g.Nodes : g.Nodes.emplace();
  nodes.insert(nodes.begin(), Node{id, "deployment", "Workload: " + wlID, "verified",
                                   AnyObject{{"workload_id", wlID}, {"type", "jorvainer"}}});
  // The edge is added only when the reply names a root digest. Being added after every mapped
  // edge, it comes last.
  if (!graph->root_digest.empty()) g.addEdge(strongEdge(id, graph->root_digest, "depends_on"));
  return g;
}

Result<Graph> Service::GetGraph(const platform::Context& ctx, std::string_view digest) const {
  auto built = buildGraphFromLedger(ctx, digest);
  if (built) return built;
  // Both the error text and the digest pass through escapeControls, so a newline in either is
  // logged as an escape and cannot start a forged log line. The log shows only the truncated
  // digest; the demo graph gets the full one.
  platform::log::printf("Provenance: ledger unavailable ({}), returning demo data for {}",
                        escapeControls(built.error().message()), escapeControls(truncateDigest(digest)));
  // The clock is read on each fallback, so every demo graph is dated at its own call.
  Graph demo = DemoGraphForDigest(digest, clock_());
  demo.IsDemo = true;
  return demo;
}

Result<Graph> Service::GetGraphForWorkload(const platform::Context& ctx, std::string_view workloadID) const {
  auto built = buildWorkloadGraphFromLedger(ctx, workloadID);
  if (built) return built;
  platform::log::printf("Provenance: ledger unavailable for workload {} ({}), returning demo data",
                        escapeControls(workloadID), escapeControls(built.error().message()));
  Graph demo = DemoGraphForWorkload(workloadID, clock_());
  demo.IsDemo = true;
  return demo;
}

}  // namespace ostrel::provenance
