// The records of the compliance views: the dashboard, the image list and the
// per-digest compliance graph, with their JSON keys in wire order.
//
// An absent list (std::nullopt) is written as null; maps and metadata
// objects list their keys in ascending byte order; times are RFC 3339 with
// fractional seconds when they have any.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ledger/types/codec.hpp"
#include "ledger/types/time.hpp"
#include "platform/json/json.hpp"

namespace ostrel::compliance {

using ledger::types::AnyObject;
using ledger::types::kOmitEmpty;
using ledger::types::Time;

// The trust levels shared by the dashboard and the image list.
inline constexpr std::string_view kTrustVerified = "verified";
inline constexpr std::string_view kTrustAttested = "attested";
inline constexpr std::string_view kTrustBlocked = "blocked";
inline constexpr std::string_view kTrustWarning = "warning";
inline constexpr std::string_view kTrustUnverified = "unverified";

struct CVEBreakdown {
  std::int64_t Critical = 0, High = 0, Medium = 0, Low = 0;
  std::int64_t Total() const { return Critical + High + Medium + Low; }
  template <class V>
  void visit(V& v) {
    v("critical", Critical);
    v("high", High);
    v("medium", Medium);
    v("low", Low);
  }
};

struct FrameworkScore {
  std::string Name;
  double Score = 0;  // 0 to 100, two decimals
  std::int64_t Automated = 0, Manual = 0, Total = 0;
  template <class V>
  void visit(V& v) {
    v("name", Name);
    v("score", Score);
    v("automated", Automated);
    v("manual", Manual);
    v("total", Total);
  }
};

struct ComplianceAlert {
  std::string ID, Type, Severity, Message;
  std::string Image;   // left out when empty
  std::string Digest;  // left out when empty
  Time Timestamp;
  template <class V>
  void visit(V& v) {
    v("id", ID);
    v("type", Type);
    v("severity", Severity);
    v("message", Message);
    v("image", Image, kOmitEmpty);
    v("digest", Digest, kOmitEmpty);
    v("timestamp", Timestamp);
  }
};

struct VulnerableImage {
  std::string Digest, Repository, Tag;
  std::int64_t CriticalCVEs = 0, HighCVEs = 0, TotalCVEs = 0;
  std::string TrustLevel;
  double Score = 0;
  template <class V>
  void visit(V& v) {
    v("digest", Digest);
    v("repository", Repository);
    v("tag", Tag);
    v("criticalCves", CriticalCVEs);
    v("highCves", HighCVEs);
    v("totalCves", TotalCVEs);
    v("trustLevel", TrustLevel);
    v("complianceScore", Score);
  }
};

// Keys of FrameworkScores.
inline constexpr std::string_view kEUAIAct = "eu_ai_act";
inline constexpr std::string_view kNISTAIRMF = "nist_ai_rmf";
inline constexpr std::string_view kSOC2Type2 = "soc2_type2";
inline constexpr std::string_view kISO27001 = "iso_27001";

struct ComplianceDashboard {
  std::int64_t TotalImages = 0;
  std::int64_t AttestedCount = 0;
  double AttestedPercent = 0;
  std::int64_t WithSBOM = 0;
  double SBOMPercent = 0;
  CVEBreakdown CVEs;
  std::map<std::string, FrameworkScore> FrameworkScores;
  std::optional<std::vector<ComplianceAlert>> RecentAlerts;  // at most 10, newest first
  std::optional<std::vector<VulnerableImage>> TopVulnerable;  // at most 10
  Time LastRefreshed;
  bool IsDemo = false;
  template <class V>
  void visit(V& v) {
    v("totalImages", TotalImages);
    v("attestedCount", AttestedCount);
    v("attestedPercent", AttestedPercent);
    v("withSbom", WithSBOM);
    v("sbomPercent", SBOMPercent);
    v("cveBreakdown", CVEs);
    v("frameworkScores", FrameworkScores);
    v("recentAlerts", RecentAlerts);
    v("topVulnerable", TopVulnerable);
    v("lastRefreshed", LastRefreshed);
    v("isDemo", IsDemo);
  }
};

// One row of the image list.
struct ImageCompliance {
  std::string Digest, Registry, Repository, Tag;
  bool HasAttestation = false;
  std::string TrustLevel;
  bool HasSBOM = false;
  std::int64_t CriticalCVEs = 0, HighCVEs = 0, MediumCVEs = 0, LowCVEs = 0;
  double ComplianceScore = 0;
  Time LastScanned;
  template <class V>
  void visit(V& v) {
    v("digest", Digest);
    v("registry", Registry);
    v("repository", Repository);
    v("tag", Tag);
    v("hasAttestation", HasAttestation);
    v("trustLevel", TrustLevel);
    v("hasSbom", HasSBOM);
    v("criticalCves", CriticalCVEs);
    v("highCves", HighCVEs);
    v("mediumCves", MediumCVEs);
    v("lowCves", LowCVEs);
    v("complianceScore", ComplianceScore);
    v("lastScanned", LastScanned);
  }
};

using ImageRows = std::vector<ImageCompliance>;

// The image list as it is cached and shared: the rows and, for each, its
// searched fields (repository, tag, digest, registry) with the ASCII capitals
// folded, so that a search folds only its needle.
struct ImageList {
  ImageRows rows;
  std::vector<std::array<std::string, 4>> folded;

  explicit ImageList(ImageRows rows);
  bool empty() const { return rows.empty(); }
};

// One page of the image list. The page points into `list`, the shared and
// immutable list it was cut from, which the response keeps alive.
struct ImageListResponse {
  std::shared_ptr<const ImageList> list;
  std::optional<std::vector<const ImageCompliance*>> Images;  // none: no row matched
  std::int64_t Total = 0;  // rows after the search, before paging
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  std::int64_t TotalPages = 0;
  bool IsDemo = false;
};
// Appends the page's JSON object (the encoder's rules, keys in the order
// images, total, page, perPage, totalPages, isDemo), written straight from
// the shared rows.
void appendJSON(std::string& out, const ImageListResponse& page);

// A node and an edge of the compliance view's star graph.
struct GraphNode {
  std::string ID, Type, Label;
  AnyObject Metadata = AnyObject::object();
  template <class V>
  void visit(V& v) {
    v("id", ID);
    v("type", Type);
    v("label", Label);
    v("metadata", Metadata);
  }
};

struct GraphEdge {
  std::string Source, Target, Label;
  template <class V>
  void visit(V& v) {
    v("source", Source);
    v("target", Target);
    v("label", Label);
  }
};

// A graph of nodes and edges in insertion order, as the front end draws it;
// a list that never received an entry is written as null. Each view has its
// own node and edge records.
template <class Node, class Edge>
struct NodeEdgeGraph {
  std::optional<std::vector<Node>> Nodes;
  std::optional<std::vector<Edge>> Edges;
  bool IsDemo = false;

  void addNode(Node n) { (Nodes ? *Nodes : Nodes.emplace()).push_back(std::move(n)); }
  void addEdge(Edge e) { (Edges ? *Edges : Edges.emplace()).push_back(std::move(e)); }

  template <class V>
  void visit(V& v) {
    v("nodes", Nodes);
    v("edges", Edges);
    v("isDemo", IsDemo);
  }
};

// The compliance view's star graph of one digest.
using ProvenanceGraph = NodeEdgeGraph<GraphNode, GraphEdge>;

// The attestation view: the ledger's attestation (or null), or the
// demonstration object, and whether it is the latter.
struct AttestationView {
  platform::json::Value Result;
  bool IsDemo = false;
};

}  // namespace ostrel::compliance
