// The ledger's shared record types: attestations and provenance graphs, read
// by the compliance, provenance and export-control views. Members are named
// as their JSON keys and listed in wire order (see codec.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledger/types/codec.hpp"
#include "ledger/types/time.hpp"

namespace ostrel::ledger::types {

// keyid, algorithm and value are always written; cert_chain is dropped when empty, so
// {"k1","ed25519","c2ln",""} encodes without it.
struct Signature {
  std::string keyid;
  std::string algorithm;
  std::string value;
  std::string cert_chain;
  template <class V>
  void visit(V& v) {
    v("keyid", keyid);
    v("algorithm", algorithm);
    v("value", value);
    v("cert_chain", cert_chain, kOmitEmpty);
  }
};

// Every member but expires_at is written even when empty, which is why an unset predicate_type
// encodes as "".
struct Attestation {
  std::string digest;
  std::string predicate_type;
  std::string subject_digest;
  RawJSON attestation_doc;  // passed on as received, not interpreted
  std::vector<Signature> signatures;
  std::string signer_identity;
  std::string trust_level;  // such as "dev"
  Time created_at;
  Time expires_at;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("predicate_type", predicate_type);
    v("subject_digest", subject_digest);
    // On encoding the text is parsed and placed as JSON; on decoding any JSON value, object or
    // not, is kept as its compact dump.
    v("attestation_doc", attestation_doc);
    v("signatures", signatures);
    v("signer_identity", signer_identity);
    v("trust_level", trust_level);
    v("created_at", created_at);
    v("expires_at", expires_at, kOmitEmpty);
  }
};

// All three members are always written.
struct ArtifactRef {
  std::string type;  // "sbom-cyclonedx", "cve-report", "compliance-label", ...
  std::string digest;
  std::string ref;
  template <class V>
  void visit(V& v) {
    v("type", type);
    v("digest", digest);
    v("ref", ref);
  }
};

struct SignatureInfo {
  std::string keyid;
  std::string algorithm;
  std::string issuer;
  std::string subject;
  Time timestamp;
  bool has_tsa = false;
  // rekor_idx 0 is left out, and decoding a non-integer such as 1.5 fails with an int64 error.
  std::int64_t rekor_idx = 0;
  template <class V>
  void visit(V& v) {
    v("keyid", keyid);
    v("algorithm", algorithm);
    v("issuer", issuer, kOmitEmpty);
    v("subject", subject, kOmitEmpty);
    // timestamp is always written, unlike issuer and subject.
    v("timestamp", timestamp);
    v("has_tsa", has_tsa);
    v("rekor_idx", rekor_idx, kOmitEmpty);
  }
};

struct SourceInfo {
  std::string registry;
  std::string repository;
  std::string tag;
  std::string digest;
  Time pulled_at;
  std::string registry_type;
  template <class V>
  void visit(V& v) {
    v("registry", registry);
    v("repository", repository);
    v("tag", tag, kOmitEmpty);
    v("digest", digest);
    v("pulled_at", pulled_at);
    v("registry_type", registry_type);
  }
};

struct ConversionInfo {
  std::string tool;
  std::string version;
  std::string mode;
  Time converted_at;
  template <class V>
  void visit(V& v) {
    v("tool", tool);
    v("version", version);
    v("mode", mode);
    v("converted_at", converted_at);
  }
};

// Source and conversion nest as objects and every member is written, so nothing here is optional
// on the wire.
struct ManifestProvenance {
  std::string digest;
  std::string id;
  SourceInfo source;
  ConversionInfo conversion;
  std::vector<ArtifactRef> artifacts;
  std::vector<SignatureInfo> signatures;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("id", id);
    v("source", source);
    v("conversion", conversion);
    v("artifacts", artifacts);
    v("signatures", signatures);
  }
};

// All three times are left out while zero, so a node with no times writes timestamps as {}.
struct ProvenanceTimestamps {
  Time created_at;
  Time converted_at;
  Time expires_at;
  template <class V>
  void visit(V& v) {
    v("created_at", created_at, kOmitEmpty);
    v("converted_at", converted_at, kOmitEmpty);
    v("expires_at", expires_at, kOmitEmpty);
  }
};

struct ProvenanceNode {
  std::string digest;
  std::string kind;
  std::vector<std::string> parents;
  std::vector<ArtifactRef> artifacts;
  std::vector<SignatureInfo> signatures;
  std::string predicate_type;
  std::string trust_level;
  ProvenanceTimestamps timestamps;
  // Left out when absent; when present it is written as a full ManifestProvenance object.
  std::optional<ManifestProvenance> manifest;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("kind", kind);
    v("parents", parents, kOmitEmpty);
    v("artifacts", artifacts, kOmitEmpty);
    v("signatures", signatures, kOmitEmpty);
    v("predicate_type", predicate_type, kOmitEmpty);
    v("trust_level", trust_level, kOmitEmpty);
    v("timestamps", timestamps);
    v("manifest", manifest, kOmitEmpty);
  }
};

struct ProvenanceEdge {
  std::string from;
  std::string to;
  std::string relation;
  template <class V>
  void visit(V& v) {
    v("from", from);
    v("to", to);
    v("relation", relation);
  }
};

// nodes and edges are always written; a null edges in a reply leaves the list empty rather than
// failing.
struct ProvenanceGraph {
  std::string root_digest;
  std::string workload_id;
  std::vector<ProvenanceNode> nodes;
  std::vector<ProvenanceEdge> edges;
  Time generated_at;
  template <class V>
  void visit(V& v) {
    v("root_digest", root_digest);
    // workload_id is the only optional member.
    v("workload_id", workload_id, kOmitEmpty);
    v("nodes", nodes);
    v("edges", edges);
    v("generated_at", generated_at);
  }
};

}  // namespace ostrel::ledger::types
