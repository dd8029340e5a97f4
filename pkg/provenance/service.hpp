// The provenance Service: the audit ledger's canonical provenance graph of an
// image digest or of a workload, read through the service's own
// LedgerClient and mapped into the front end's graph of typed, labelled nodes
// and typed edges. When the ledger cannot deliver a graph (any error, not
// found included) the demonstration graph answers, marked isDemo, and one
// line is logged. Nothing is cached. Safe for concurrent use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/types/codec.hpp"
#include "ledger/types/records.hpp"
#include "pkg/compliance/client.hpp"
#include "pkg/compliance/types.hpp"
#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::provenance {

using ledger::types::AnyObject;
using platform::Error;
using platform::Result;

struct Node {
  std::string ID;
  std::string Type;    // source_image, converted_image, sbom, cve_report, dex, signature, attestation, artifact, deployment
  std::string Label;
  std::string Status;  // verified, info (warning in demonstration data)
  AnyObject Metadata = AnyObject::object();
  template <class V>
  void visit(V& v) {
    v("id", ID);
    v("type", Type);
    v("label", Label);
    v("status", Status);
    v("metadata", Metadata);
  }
};

struct Edge {
  std::string Source;
  std::string Target;
  std::string Label;
  std::string Type;  // strong, derived (weak in demonstration data)
  template <class V>
  void visit(V& v) {
    v("source", Source);
    v("target", Target);
    v("label", Label);
    v("type", Type);
  }
};

// The front end's provenance graph.
using Graph = compliance::NodeEdgeGraph<Node, Edge>;

class Service {
 public:
  // `clock` dates the demonstration graphs.
  explicit Service(std::unique_ptr<compliance::LedgerClient> ledgerClient,
                   platform::Clock clock = platform::systemClock());

  // The mapped ledger graph of `digest`, else its demonstration graph
  // (isDemo). Never fails. The ledger is read under `ctx`, at most 15 s.
  Result<Graph> GetGraph(const platform::Context& ctx, std::string_view digest) const;
  // The mapped ledger graph of `workloadID` with its workload node first and
  // its edge to the root digest last, else the demonstration workload graph
  // (isDemo). Never fails.
  Result<Graph> GetGraphForWorkload(const platform::Context& ctx, std::string_view workloadID) const;

 private:
  Result<Graph> buildGraphFromLedger(const platform::Context& ctx, std::string_view digest) const;
  Result<Graph> buildWorkloadGraphFromLedger(const platform::Context& ctx, std::string_view workloadID) const;

  std::unique_ptr<compliance::LedgerClient> ledgerClient_;
  platform::Clock clock_;
};

// The ledger graph in the front end's form: each node in order (a manifest
// node with a source repository or digest followed by its synthetic source
// node), then the synthetic converted_from edges, then the ledger's edges.
Graph mapCanonicalGraph(const ledger::types::ProvenanceGraph& graph);

// The mapping's rules, one node or relation at a time.
std::string vizNodeType(const ledger::types::ProvenanceNode& node);
std::string vizNodeLabel(const ledger::types::ProvenanceNode& node);
std::string vizNodeStatus(const ledger::types::ProvenanceNode& node);
AnyObject vizNodeMetadata(const ledger::types::ProvenanceNode& node);
std::string edgeStrength(std::string_view relation);

// The first 16 bytes of a digest, or all of it when shorter.
std::string_view truncateDigest(std::string_view digest);

// The demonstration graphs as built (isDemo false): eight nodes and nine
// edges around `digest`; nine and ten for a workload over the digest of
// empty input.
Graph DemoGraphForDigest(std::string_view digest, platform::TimePoint now);
Graph DemoGraphForWorkload(std::string_view workloadID, platform::TimePoint now);

}  // namespace ostrel::provenance
