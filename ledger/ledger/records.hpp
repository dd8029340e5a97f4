// Request and reply records of the audit ledger's operations. Members are
// named as their JSON keys and listed in wire order (ledger/types/codec.hpp);
// the records shared with other components (Attestation, ProvenanceGraph,
// ManifestProvenance, ...) live in ledger/types/records.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ledger/types/codec.hpp"
#include "ledger/types/records.hpp"
#include "ledger/types/time.hpp"

namespace ostrel::ledger {

using types::AnyObject;
using types::kOmitEmpty;
using types::RawJSON;
using types::Time;
using types::Value;

using types::Attestation;
using types::ManifestProvenance;
using types::ProvenanceGraph;
using types::Signature;

// The ledger's error body.
struct ErrorResponse {
  std::string error;
  std::string message;
  std::int64_t code = 0;
  template <class V>
  void visit(V& v) {
    v("error", error);
    // message is the only member left out when empty; error and code are written even as "" and 0.
    v("message", message, kOmitEmpty);
    v("code", code);
  }
};

// One compliance-label artifact (VM actions, chat-deploy steps).
struct ComplianceLabelSubmission {
  // manifest_digest is the one member always written, so an artifact carrying only it encodes as a
  // single-key object.
  std::string manifest_digest{};
  std::string source_image{};
  // Label values are any JSON, so numbers, lists or nested objects pass through; an empty map
  // drops the key entirely.
  std::map<std::string, Value> labels{};
  std::string signer_identity{};
  std::string producer{};
  std::string producer_version{};
  std::map<std::string, std::string> metadata{};  // producers put their event document under "payload"
  template <class V>
  void visit(V& v) {
    v("manifest_digest", manifest_digest);
    v("source_image", source_image, kOmitEmpty);
    v("labels", labels, kOmitEmpty);
    v("signer_identity", signer_identity, kOmitEmpty);
    v("producer", producer, kOmitEmpty);
    v("producer_version", producer_version, kOmitEmpty);
    v("metadata", metadata, kOmitEmpty);
  }
};

// Decoding fails if created_at is not RFC 3339 text, since a Time member accepts only such a
// string.
struct StoreArtifactResponse {
  std::string digest;
  std::int64_t size_bytes = 0;
  Time created_at;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("size_bytes", size_bytes);
    v("created_at", created_at);
  }
};

// The submission, confirmation, Bitcoin and failure members are optional on the wire, while
// identity, root, status, calendars and signer members are always written.
struct Anchor {
  std::int64_t id = 0;
  std::string batch_id;
  std::string merkle_root;
  std::int64_t batch_size = 0;
  std::string status;
  Time created_at;
  Time submitted_at;
  Time confirmed_at;
  std::vector<std::string> calendars;
  std::string bitcoin_tx_hash;
  std::int64_t bitcoin_block_height = 0;
  Time bitcoin_block_time;
  std::string signer_key_id;
  std::string signer_signature;
  std::string signer_algorithm;
  std::string failure_reason;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("batch_id", batch_id);
    v("merkle_root", merkle_root);
    v("batch_size", batch_size);
    v("status", status);
    v("created_at", created_at);
    // A zero Time counts as empty, so these keys are absent while the times are unset, and
    // decoding a reply without them leaves them zero.
    v("submitted_at", submitted_at, kOmitEmpty);
    v("confirmed_at", confirmed_at, kOmitEmpty);
    v("calendars", calendars);
    v("bitcoin_tx_hash", bitcoin_tx_hash, kOmitEmpty);
    // Height 0 is left out, so a reply that omits the key and one that sends 0 decode alike.
    v("bitcoin_block_height", bitcoin_block_height, kOmitEmpty);
    v("bitcoin_block_time", bitcoin_block_time, kOmitEmpty);
    // The three signer members are written even when empty, unlike failure_reason below.
    v("signer_key_id", signer_key_id);
    v("signer_signature", signer_signature);
    v("signer_algorithm", signer_algorithm);
    v("failure_reason", failure_reason, kOmitEmpty);
  }
};

// Holds the batch's leaves and calendars as text lists, with the same optional submission and
// Bitcoin members as Anchor but no signer members.
struct AnchorProofJSON {
  std::string batch_id;
  std::string merkle_root;
  std::vector<std::string> leaves;
  std::vector<std::string> calendars;
  std::string status;
  Time created_at;
  Time submitted_at;
  Time confirmed_at;
  std::string bitcoin_tx_hash;
  std::int64_t bitcoin_block_height = 0;
  Time bitcoin_block_time;
  std::string verify_instructions;
  template <class V>
  void visit(V& v) {
    v("batch_id", batch_id);
    v("merkle_root", merkle_root);
    v("leaves", leaves);
    v("calendars", calendars);
    v("status", status);
    v("created_at", created_at);
    v("submitted_at", submitted_at, kOmitEmpty);
    v("confirmed_at", confirmed_at, kOmitEmpty);
    v("bitcoin_tx_hash", bitcoin_tx_hash, kOmitEmpty);
    v("bitcoin_block_height", bitcoin_block_height, kOmitEmpty);
    v("bitcoin_block_time", bitcoin_block_time, kOmitEmpty);
    // verify_instructions is written even when empty.
    v("verify_instructions", verify_instructions);
  }
};

// index and batch_size decode only from JSON integers; a value such as 1.5 fails with an int64
// mismatch.
struct MerkleProof {
  std::string leaf;
  std::string leaf_hash;
  std::vector<std::string> path;
  std::vector<std::string> position;
  std::string root;
  std::int64_t index = 0;
  std::int64_t batch_size = 0;
  template <class V>
  void visit(V& v) {
    v("leaf", leaf);
    v("leaf_hash", leaf_hash);
    v("path", path);
    v("position", position);
    v("root", root);
    v("index", index);
    v("batch_size", batch_size);
  }
};

struct AttestationAnchorRef {
  std::string attestation_digest;
  std::string batch_id;
  // Nested records are written as nested objects, so anchor and inclusion_proof appear even when
  // all their members are default.
  Anchor anchor;
  MerkleProof inclusion_proof;
  template <class V>
  void visit(V& v) {
    v("attestation_digest", attestation_digest);
    v("batch_id", batch_id);
    v("anchor", anchor);
    v("inclusion_proof", inclusion_proof);
  }
};

// All three members are written even when empty or zero.
struct CreateAnchorResponse {
  std::string batch_id;
  std::int64_t batch_size = 0;
  std::string status;
  template <class V>
  void visit(V& v) {
    v("batch_id", batch_id);
    v("batch_size", batch_size);
    v("status", status);
  }
};

struct CVEScanner {
  std::string name;
  std::string version;
  // db_date is plain text, not Time, so any date format passes without RFC 3339 parsing.
  std::string db_date;
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("version", version);
    v("db_date", db_date, kOmitEmpty);
  }
};

struct CVETarget {
  std::string image_ref;
  std::string digest;
  std::string os;
  std::string arch;
  template <class V>
  void visit(V& v) {
    v("image_ref", image_ref);
    v("digest", digest);
    v("os", os, kOmitEmpty);
    v("arch", arch, kOmitEmpty);
  }
};

struct CVESummary {
  // Six counters in one declaration; total is not computed from the others here, so a decoded
  // total is whatever the reply held.
  std::int64_t critical = 0, high = 0, medium = 0, low = 0, unknown = 0, total = 0;
  template <class V>
  void visit(V& v) {
    v("critical", critical);
    v("high", high);
    v("medium", medium);
    v("low", low);
    v("unknown", unknown);
    v("total", total);
  }
};

// id, severity, package and installed_version are always written, the rest only when set.
struct Vulnerability {
  std::string id;
  std::string severity;
  std::string package;
  std::string installed_version;
  std::string fixed_version;
  std::string title;
  std::string description;
  std::vector<std::string> references;
  double cvss_score = 0;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("severity", severity);
    v("package", package);
    v("installed_version", installed_version);
    v("fixed_version", fixed_version, kOmitEmpty);
    v("title", title, kOmitEmpty);
    v("description", description, kOmitEmpty);
    v("references", references, kOmitEmpty);
    // A score of 0 is left out, so an unscored finding and one scored exactly 0.0 look the same on
    // the wire.
    v("cvss_score", cvss_score, kOmitEmpty);
  }
};

// Nests scanner, target and summary as objects; vulnerabilities is written even when empty, and
// scan_date must be RFC 3339 text when decoded.
struct CVEReport {
  std::string schema_version;
  CVEScanner scanner;
  Time scan_date;
  CVETarget target;
  CVESummary summary;
  std::vector<Vulnerability> vulnerabilities;
  template <class V>
  void visit(V& v) {
    v("schema_version", schema_version);
    v("scanner", scanner);
    v("scan_date", scan_date);
    v("target", target);
    v("summary", summary);
    v("vulnerabilities", vulnerabilities);
  }
};

// Query options of GetComplianceDashboard.
struct DashboardOptions {
  std::string registry;
  std::string repository;
  std::string framework;
  Time since;
};

// Like CVESummary but without an unknown counter; all five counts are written even when zero.
struct CVEBreakdown {
  std::int64_t critical = 0, high = 0, medium = 0, low = 0, total = 0;
  template <class V>
  void visit(V& v) {
    v("critical", critical);
    v("high", high);
    v("medium", medium);
    v("low", low);
    v("total", total);
  }
};

struct FrameworkScore {
  std::string framework;
  std::int64_t compliant_count = 0;
  std::int64_t total_count = 0;
  // average_score is a double, so decoding takes any JSON number, integer or not.
  double average_score = 0;
  template <class V>
  void visit(V& v) {
    v("framework", framework);
    v("compliant_count", compliant_count);
    v("total_count", total_count);
    v("average_score", average_score);
  }
};

// cve_breakdown and framework_scores are nested objects written even when empty.
struct DashboardResponse {
  std::int64_t total_images = 0;
  std::int64_t attested_count = 0;
  std::int64_t compliant_count = 0;
  CVEBreakdown cve_breakdown;
  // The map is written as a JSON object under its keys; an error in one value is reported under
  // the path framework_scores, since entryPath ignores the key.
  std::map<std::string, FrameworkScore> framework_scores;
  Time generated_at;
  template <class V>
  void visit(V& v) {
    v("total_images", total_images);
    v("attested_count", attested_count);
    v("compliant_count", compliant_count);
    v("cve_breakdown", cve_breakdown);
    v("framework_scores", framework_scores);
    v("generated_at", generated_at);
  }
};

struct FrameworkStatus {
  std::string name;
  // compliant and score are written even as false and 0, so a failing framework still shows every
  // member.
  bool compliant = false;
  std::int64_t automated_checks = 0;
  std::int64_t manual_checks = 0;
  double score = 0;
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("compliant", compliant);
    v("automated_checks", automated_checks);
    v("manual_checks", manual_checks);
    v("score", score);
  }
};

// Every member is written, including zero CVE counts and false has_sbom or has_attestation.
struct ComplianceStatus {
  std::string manifest_digest;
  // The map key and FrameworkStatus::name are separate texts and are not checked against each
  // other here.
  std::map<std::string, FrameworkStatus> frameworks;
  double overall_score = 0;
  bool has_sbom = false;
  bool has_attestation = false;
  std::int64_t cve_critical = 0, cve_high = 0, cve_medium = 0, cve_low = 0;
  Time evaluated_at;
  template <class V>
  void visit(V& v) {
    v("manifest_digest", manifest_digest);
    v("frameworks", frameworks);
    v("overall_score", overall_score);
    v("has_sbom", has_sbom);
    v("has_attestation", has_attestation);
    v("cve_critical", cve_critical);
    v("cve_high", cve_high);
    v("cve_medium", cve_medium);
    v("cve_low", cve_low);
    v("evaluated_at", evaluated_at);
  }
};

// The manifest members shared by StoreManifestRequest and Manifest.
struct ManifestFields {
  std::string manifest_digest;
  std::string image_name;
  std::string registry;
  std::string repository;
  std::string tag;
  std::string platform_os;
  std::string platform_arch;
  std::string platform_variant;
  std::string sbom_cyclonedx_digest;
  std::string sbom_spdx_digest;
  std::string cve_report_digest;
  std::string dex_crossref_digest;
  std::string signature_digest;
  std::string source_image_digest;
  // A zero conversion_timestamp is left out; a set one is written as RFC 3339 text.
  Time conversion_timestamp;
  // Written with keys in ascending byte order and left out when null or {}; decoding rejects any
  // value here that is not an object.
  AnyObject metadata;
  template <class V>
  void visit(V& v) {
    v("manifest_digest", manifest_digest);
    v("image_name", image_name);
    v("registry", registry);
    v("repository", repository);
    v("tag", tag, kOmitEmpty);
    v("platform_os", platform_os, kOmitEmpty);
    v("platform_arch", platform_arch, kOmitEmpty);
    v("platform_variant", platform_variant, kOmitEmpty);
    v("sbom_cyclonedx_digest", sbom_cyclonedx_digest, kOmitEmpty);
    v("sbom_spdx_digest", sbom_spdx_digest, kOmitEmpty);
    v("cve_report_digest", cve_report_digest, kOmitEmpty);
    v("dex_crossref_digest", dex_crossref_digest, kOmitEmpty);
    v("signature_digest", signature_digest, kOmitEmpty);
    v("source_image_digest", source_image_digest, kOmitEmpty);
    v("conversion_timestamp", conversion_timestamp, kOmitEmpty);
    v("metadata", metadata, kOmitEmpty);
  }
};

// Inherits ManifestFields::visit unchanged, so a request encodes exactly the shared members in the
// same order.
struct StoreManifestRequest : ManifestFields {};

// Manifest::visit hides the base one and wraps it, giving the order id, shared members,
// created_at, updated_at.
struct Manifest : ManifestFields {
  std::int64_t id = 0;
  Time created_at;
  Time updated_at;
  template <class V>
  void visit(V& v) {
    v("id", id);
    // Calling the base visit here is what places id before manifest_digest on the wire; moving
    // this call reorders the JSON.
    ManifestFields::visit(v);
    v("created_at", created_at);
    v("updated_at", updated_at);
  }
};

struct ListAnchorsResponse {
  // limit and offset are written even when 0.
  std::vector<Anchor> anchors;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  template <class V>
  void visit(V& v) {
    v("anchors", anchors);
    v("limit", limit);
    v("offset", offset);
  }
};

// system_id and metadata are left out when empty, while size_bytes and created_at are always
// written.
struct BundleSummary {
  std::string digest;
  std::string system_id;
  std::int64_t size_bytes = 0;
  Time created_at;
  AnyObject metadata;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("system_id", system_id, kOmitEmpty);
    v("size_bytes", size_bytes);
    v("created_at", created_at);
    v("metadata", metadata, kOmitEmpty);
  }
};

struct ListBundlesResponse {
  std::vector<BundleSummary> bundles;
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  template <class V>
  void visit(V& v) {
    v("bundles", bundles);
    v("total", total);
    v("limit", limit);
    v("offset", offset);
  }
};

struct SearchBundlesResponse {
  std::vector<BundleSummary> bundles;
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  // filters has no kOmitEmpty, so a default AnyObject, which is JSON null, is written as
  // "filters":null rather than dropped.
  AnyObject filters;
  template <class V>
  void visit(V& v) {
    v("bundles", bundles);
    v("total", total);
    v("limit", limit);
    v("offset", offset);
    v("filters", filters);
  }
};

// Query of SearchBundles.
struct BundleSearchQuery {
  std::string system_id;
  std::string trust_state;
  std::string tlb_version;  // bundle format version
  std::string digest;       // a digest prefix
  std::string q;            // free text
  Time created_after;
  Time created_before;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

struct StoreBundleResponse {
  std::string digest;
  std::string system_id;
  std::int64_t size_bytes = 0;
  Time created_at;
  // canonical is always written, so false is sent explicitly.
  bool canonical = false;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("system_id", system_id, kOmitEmpty);
    v("size_bytes", size_bytes);
    v("created_at", created_at);
    v("canonical", canonical);
  }
};

// keyid, algorithm and error are dropped when empty; verified is always present.
struct SignatureCheck {
  std::string keyid;
  std::string algorithm;
  bool verified = false;
  std::string error;
  template <class V>
  void visit(V& v) {
    v("keyid", keyid, kOmitEmpty);
    v("algorithm", algorithm, kOmitEmpty);
    v("verified", verified);
    v("error", error, kOmitEmpty);
  }
};

// The three booleans and two counts are written even when false or zero.
struct BundleVerifyResult {
  std::string digest;
  std::string canonical_digest;
  bool digest_matches = false;
  bool signature_verified = false;
  std::string trust_state;
  std::vector<SignatureCheck> signature_checks;
  std::int64_t total_signatures = 0;
  std::int64_t valid_signatures = 0;
  std::string claim_status;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("canonical_digest", canonical_digest);
    v("digest_matches", digest_matches);
    v("signature_verified", signature_verified);
    v("trust_state", trust_state, kOmitEmpty);
    // An empty signature_checks list is left out, so a bundle with no checks has no such key.
    v("signature_checks", signature_checks, kOmitEmpty);
    v("total_signatures", total_signatures);
    v("valid_signatures", valid_signatures);
    v("claim_status", claim_status);
  }
};

// All four members are written even when empty.
struct PreflightCheck {
  std::string name;
  bool passed = false;
  std::string severity;
  std::string message;
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("passed", passed);
    v("severity", severity);
    v("message", message);
  }
};

// Both flags are always written; warnings is left out when empty but checks is not.
struct PreflightResult {
  bool passed = false;
  bool blocked = false;
  std::vector<std::string> warnings;
  std::vector<PreflightCheck> checks;
  template <class V>
  void visit(V& v) {
    v("passed", passed);
    v("blocked", blocked);
    v("warnings", warnings, kOmitEmpty);
    v("checks", checks);
  }
};

struct DeploymentEvent {
  // id is left out when empty, so an event can be encoded without one.
  std::string id;
  std::string manifest_digest;
  std::string attestation_digest;
  std::string node_id;
  std::string action;
  std::string actor;
  // An absent optional is left out; a present one is written as a full object even if all its
  // members are default.
  std::optional<PreflightResult> preflight_result;
  AnyObject metadata;
  Time created_at;
  template <class V>
  void visit(V& v) {
    v("id", id, kOmitEmpty);
    v("manifest_digest", manifest_digest);
    v("attestation_digest", attestation_digest, kOmitEmpty);
    v("node_id", node_id);
    v("action", action);
    v("actor", actor);
    v("preflight_result", preflight_result, kOmitEmpty);
    // metadata follows the AnyObject rules: left out when null or {}.
    v("metadata", metadata, kOmitEmpty);
    v("created_at", created_at);
  }
};

// Query of QueryAuditLog.
struct AuditQuery {
  std::string manifest_digest;
  std::string action;
  std::string actor;
  Time since;
  Time until;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

// id, action, actor and created_at are always written; manifest_digest and details only when set.
struct AuditEntry {
  std::string id;
  std::string manifest_digest;
  std::string action;
  std::string actor;
  AnyObject details;
  Time created_at;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("manifest_digest", manifest_digest, kOmitEmpty);
    v("action", action);
    v("actor", actor);
    v("details", details, kOmitEmpty);
    v("created_at", created_at);
  }
};

// Query of SearchByImage.
struct ImageQuery {
  std::string registry;
  std::string repository;
  std::string tag;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

// Unlike the other query types it has a visit member, since ProvenanceResult carries it; every
// member is optional, so a default query encodes as {}.
struct ProvenanceQuery {
  std::string image_digest;
  std::string registry;
  std::string repository;
  std::string tag;
  std::string cve;
  std::string package;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  template <class V>
  void visit(V& v) {
    v("image_digest", image_digest, kOmitEmpty);
    v("registry", registry, kOmitEmpty);
    v("repository", repository, kOmitEmpty);
    v("tag", tag, kOmitEmpty);
    v("cve", cve, kOmitEmpty);
    v("package", package, kOmitEmpty);
    // limit and offset of 0 are left out as well.
    v("limit", limit, kOmitEmpty);
    v("offset", offset, kOmitEmpty);
  }
};

struct ProvenanceResult {
  ProvenanceQuery query;
  std::int64_t total = 0;
  // Each manifest uses the shared ManifestProvenance record.
  std::vector<ManifestProvenance> manifests;
  template <class V>
  void visit(V& v) {
    v("query", query);
    v("total", total);
    v("manifests", manifests);
  }
};

struct StoreAttestationRequest {
  std::string predicate_type;
  std::string subject_digest;
  // Encoding parses the text and inserts it as JSON; empty text, or text that fails to parse,
  // becomes null, so checkRawJSON is the way to catch bad text beforehand.
  RawJSON attestation_doc;  // sent unchanged
  std::vector<Signature> signatures;
  std::string signer_identity;
  std::string trust_level;
  Time expires_at;
  template <class V>
  void visit(V& v) {
    v("predicate_type", predicate_type);
    v("subject_digest", subject_digest);
    v("attestation_doc", attestation_doc);
    v("signatures", signatures);
    // signer_identity and trust_level are written even when empty.
    v("signer_identity", signer_identity);
    v("trust_level", trust_level);
    // Left out while zero.
    v("expires_at", expires_at, kOmitEmpty);
  }
};

// Both members are always written.
struct StoreAttestationResponse {
  std::string digest;
  Time created_at;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("created_at", created_at);
  }
};

// errors is left out when empty, while trust_chain, the count and both flags are always written.
struct AttestationVerification {
  bool valid = false;
  std::int64_t signatures_verified = 0;
  std::vector<std::string> trust_chain;
  bool expired = false;
  std::vector<std::string> errors;
  template <class V>
  void visit(V& v) {
    v("valid", valid);
    v("signatures_verified", signatures_verified);
    v("trust_chain", trust_chain);
    v("expired", expired);
    v("errors", errors, kOmitEmpty);
  }
};

}  // namespace ostrel::ledger
