// The audit ledger client: every operation of the ledger's HTTP interface.
//
// Each call is exactly one HTTP exchange (nothing is retried or cached),
// bounded by the client's time-out and by the context's deadline and
// cancellation. Failures come back as error values; the caller decides what
// they mean. Error texts:
//   "ledger: failed to create request: <cause>"         bad base URL
//   "ledger: failed to marshal request body: <cause>"   ("failed to encode compliance label" for labels)
//   "ledger: request failed: <cause>"                   transport, time-out, cancellation
//   "ledger: failed to read response body: <cause>"     reply cut off, or a raw reply over 32 MiB
//   "ledger: HTTP <status>: <message or body>"          status outside 200-299 (APIError)
//   "ledger: failed to decode <Operation> response: <cause>"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger/records.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::ledger {

using platform::Context;
using platform::Error;
using platform::Result;

class Client {
 public:
  virtual ~Client() = default;

  // Artifacts.
  virtual Result<StoreArtifactResponse> StoreArtifact(const Context& ctx, std::string_view artifactType,
                                                      std::string_view mediaType, std::string content) const = 0;
  virtual Result<StoreArtifactResponse> SubmitComplianceLabel(const Context& ctx,
                                                              const ComplianceLabelSubmission& label) const = 0;
  virtual Result<std::string> GetArtifact(const Context& ctx, std::string_view artifactType,
                                          std::string_view digest) const = 0;
  virtual Error DeleteArtifact(const Context& ctx, std::string_view digest, std::string_view reason) const = 0;
  virtual Result<std::string> GetSBOM(const Context& ctx, std::string_view digest) const = 0;
  virtual Result<CVEReport> GetCVEStatus(const Context& ctx, std::string_view manifestDigest) const = 0;

  // Manifests and provenance.
  virtual Result<Manifest> StoreManifest(const Context& ctx, const StoreManifestRequest& req) const = 0;
  virtual Result<Manifest> GetManifest(const Context& ctx, std::string_view digest) const = 0;
  virtual Result<ManifestProvenance> GetProvenance(const Context& ctx, std::string_view digest) const = 0;
  virtual Result<ProvenanceGraph> GetProvenanceGraph(const Context& ctx, std::string_view digest) const = 0;
  virtual Result<ProvenanceGraph> GetWorkloadProvenanceGraph(const Context& ctx,
                                                             std::string_view workloadID) const = 0;

  // Attestations.
  virtual Result<StoreAttestationResponse> StoreAttestation(const Context& ctx,
                                                            const StoreAttestationRequest& req) const = 0;
  virtual Result<Attestation> GetAttestation(const Context& ctx, std::string_view digest) const = 0;
  // A null entry of the reply's list comes back as an empty optional.
  virtual Result<std::vector<std::optional<Attestation>>> ListAttestations(const Context& ctx, std::string_view manifestDigest,
                                                            std::int64_t limit, std::int64_t offset) const = 0;
  virtual Result<AttestationVerification> VerifyAttestation(const Context& ctx, std::string_view digest) const = 0;
  virtual Result<AttestationAnchorRef> GetAttestationAnchor(const Context& ctx, std::string_view digest) const = 0;

  // Compliance.
  virtual Result<ComplianceStatus> GetComplianceStatus(const Context& ctx,
                                                       std::string_view manifestDigest) const = 0;
  virtual Result<DashboardResponse> GetComplianceDashboard(const Context& ctx,
                                                           const std::optional<DashboardOptions>& opts) const = 0;

  // Deployments and audit.
  virtual Error RecordDeployment(const Context& ctx, const DeploymentEvent& event) const = 0;
  virtual Result<std::vector<DeploymentEvent>> ListDeployments(const Context& ctx, std::string_view manifestDigest,
                                                               std::int64_t limit, std::int64_t offset) const = 0;
  virtual Result<std::vector<AuditEntry>> QueryAuditLog(const Context& ctx,
                                                        const std::optional<AuditQuery>& query) const = 0;

  // Search.
  virtual Result<ProvenanceResult> SearchByCVE(const Context& ctx, std::string_view cveID, std::int64_t limit,
                                               std::int64_t offset) const = 0;
  virtual Result<ProvenanceResult> QueryVulnerabilities(const Context& ctx, std::string_view cveID,
                                                        std::int64_t limit, std::int64_t offset) const = 0;
  virtual Result<ProvenanceResult> SearchByImage(const Context& ctx, const ImageQuery& query) const = 0;
  virtual Result<ProvenanceResult> SearchByPackage(const Context& ctx, std::string_view packageName,
                                                   std::int64_t limit, std::int64_t offset) const = 0;

  // Bundles.
  virtual Result<StoreBundleResponse> StoreBundle(const Context& ctx, std::string bundle) const = 0;
  virtual Result<std::string> GetBundle(const Context& ctx, std::string_view digest) const = 0;
  virtual Result<ListBundlesResponse> ListBundles(const Context& ctx, std::string_view systemID, std::int64_t limit,
                                                  std::int64_t offset) const = 0;
  virtual Result<ListBundlesResponse> ListImages(const Context& ctx, std::string_view systemID, std::int64_t limit,
                                                 std::int64_t offset) const = 0;
  virtual Result<SearchBundlesResponse> SearchBundles(const Context& ctx, const BundleSearchQuery& query) const = 0;
  virtual Result<BundleVerifyResult> VerifyBundle(const Context& ctx, std::string_view digest) const = 0;

  // Anchors.
  // No record (and no error) when the reply body is empty or only white space.
  virtual Result<std::optional<CreateAnchorResponse>> TriggerAnchor(const Context& ctx) const = 0;
  virtual Result<Anchor> GetAnchor(const Context& ctx, std::string_view id) const = 0;
  virtual Result<AnchorProofJSON> GetAnchorProof(const Context& ctx, std::string_view id) const = 0;
  virtual Result<ListAnchorsResponse> ListAnchors(const Context& ctx, std::int64_t limit,
                                                  std::int64_t offset) const = 0;

  virtual Error Health(const Context& ctx) const = 0;
};

}  // namespace ostrel::ledger
