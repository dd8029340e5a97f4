// HTTPClient: the Client over the ledger's HTTP interface.
//
// Every request is the base URL followed directly by the operation's path
// (no slash handling), with the headers Content-Type and Accept
// "application/json", User-Agent "tessaryledger-client/1.0" and, when the
// key is non-empty, Authorization "Bearer <key>". Replies are read up to
// 32 MiB: a typed reply cut there ends in its decode error, a raw-bytes reply
// that reaches the cap fails. A reply outside 200-299 is an APIError and
// writes one warning record "TessaryLedger API error" (method, url without
// any user information, status, error).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ledger/ledger/api_error.hpp"
#include "ledger/ledger/client.hpp"
#include "ledger/ledger/escape.hpp"
#include "platform/httpclient/httpclient.hpp"

namespace ostrel::ledger {

inline constexpr std::size_t kMaxReplyBytes = 32u << 20;
inline constexpr std::string_view kUserAgent = "tessaryledger-client/1.0";
inline constexpr std::string_view kComplianceLabelMediaType = "application/vnd.brennock.compliance-label+json";

class HTTPClient;
// Changes a client under construction; options run in the order given.
using Option = std::function<void(HTTPClient&)>;
// The time-out of a whole exchange (connection, redirects, reply body);
// 10 seconds without this option.
Option WithTimeout(std::chrono::milliseconds timeout);

class HTTPClient final : public Client {
 public:
  // Cannot fail and does not contact the ledger.
  HTTPClient(std::string baseURL, std::string apiKey, const std::vector<Option>& options = {});

  Result<StoreArtifactResponse> StoreArtifact(const Context& ctx, std::string_view artifactType,
                                              std::string_view mediaType, std::string content) const override;
  Result<StoreArtifactResponse> SubmitComplianceLabel(const Context& ctx,
                                                      const ComplianceLabelSubmission& label) const override;
  Result<std::string> GetArtifact(const Context& ctx, std::string_view artifactType,
                                  std::string_view digest) const override;
  Error DeleteArtifact(const Context& ctx, std::string_view digest, std::string_view reason) const override;
  Result<std::string> GetSBOM(const Context& ctx, std::string_view digest) const override;
  Result<CVEReport> GetCVEStatus(const Context& ctx, std::string_view manifestDigest) const override;

  Result<Manifest> StoreManifest(const Context& ctx, const StoreManifestRequest& req) const override;
  Result<Manifest> GetManifest(const Context& ctx, std::string_view digest) const override;
  Result<ManifestProvenance> GetProvenance(const Context& ctx, std::string_view digest) const override;
  Result<ProvenanceGraph> GetProvenanceGraph(const Context& ctx, std::string_view digest) const override;
  Result<ProvenanceGraph> GetWorkloadProvenanceGraph(const Context& ctx, std::string_view workloadID) const override;

  Result<StoreAttestationResponse> StoreAttestation(const Context& ctx,
                                                    const StoreAttestationRequest& req) const override;
  Result<Attestation> GetAttestation(const Context& ctx, std::string_view digest) const override;
  Result<std::vector<std::optional<Attestation>>> ListAttestations(const Context& ctx, std::string_view manifestDigest,
                                                    std::int64_t limit, std::int64_t offset) const override;
  Result<AttestationVerification> VerifyAttestation(const Context& ctx, std::string_view digest) const override;
  Result<AttestationAnchorRef> GetAttestationAnchor(const Context& ctx, std::string_view digest) const override;

  Result<ComplianceStatus> GetComplianceStatus(const Context& ctx, std::string_view manifestDigest) const override;
  Result<DashboardResponse> GetComplianceDashboard(const Context& ctx,
                                                   const std::optional<DashboardOptions>& opts) const override;

  Error RecordDeployment(const Context& ctx, const DeploymentEvent& event) const override;
  Result<std::vector<DeploymentEvent>> ListDeployments(const Context& ctx, std::string_view manifestDigest,
                                                       std::int64_t limit, std::int64_t offset) const override;
  Result<std::vector<AuditEntry>> QueryAuditLog(const Context& ctx,
                                                const std::optional<AuditQuery>& query) const override;

  Result<ProvenanceResult> SearchByCVE(const Context& ctx, std::string_view cveID, std::int64_t limit,
                                       std::int64_t offset) const override;
  Result<ProvenanceResult> QueryVulnerabilities(const Context& ctx, std::string_view cveID, std::int64_t limit,
                                                std::int64_t offset) const override;
  Result<ProvenanceResult> SearchByImage(const Context& ctx, const ImageQuery& query) const override;
  Result<ProvenanceResult> SearchByPackage(const Context& ctx, std::string_view packageName, std::int64_t limit,
                                           std::int64_t offset) const override;

  Result<StoreBundleResponse> StoreBundle(const Context& ctx, std::string bundle) const override;
  Result<std::string> GetBundle(const Context& ctx, std::string_view digest) const override;
  Result<ListBundlesResponse> ListBundles(const Context& ctx, std::string_view systemID, std::int64_t limit,
                                          std::int64_t offset) const override;
  Result<ListBundlesResponse> ListImages(const Context& ctx, std::string_view systemID, std::int64_t limit,
                                         std::int64_t offset) const override;
  Result<SearchBundlesResponse> SearchBundles(const Context& ctx, const BundleSearchQuery& query) const override;
  Result<BundleVerifyResult> VerifyBundle(const Context& ctx, std::string_view digest) const override;

  Result<std::optional<CreateAnchorResponse>> TriggerAnchor(const Context& ctx) const override;
  Result<Anchor> GetAnchor(const Context& ctx, std::string_view id) const override;
  Result<AnchorProofJSON> GetAnchorProof(const Context& ctx, std::string_view id) const override;
  Result<ListAnchorsResponse> ListAnchors(const Context& ctx, std::int64_t limit, std::int64_t offset) const override;

  Error Health(const Context& ctx) const override;

  const std::string& baseURL() const { return baseURL_; }
  std::chrono::milliseconds timeout() const { return http_.options().timeout; }

 private:
  friend Option WithTimeout(std::chrono::milliseconds timeout);

  // One request as an operation describes it.
  struct Call {
    const char* method = "GET";
    std::string path{};  // with its query
    std::optional<std::string> body{};
    std::string_view contentType = "application/json";
    std::string_view artifactType{};  // X-Artifact-Type when non-empty
  };
  struct Reply {
    std::string body;
    bool truncated = false;
  };

  // Sends the call and returns the 2xx body; any other status is an APIError.
  Result<Reply> executeRequest(const Context& ctx, const Call& call) const;
  // The 2xx body, failing when it reached the cap.
  Result<std::string> doRaw(const Context& ctx, const Call& call) const;
  // Success or failure only; the body is not looked at.
  Error doNone(const Context& ctx, const Call& call) const;
  // The body decoded as T; `op` names the operation in the decode error.
  template <class T>
  Result<T> doTyped(const Context& ctx, const Call& call, std::string_view op) const;
  // `payload` encoded as the call's JSON body.
  template <class T>
  static Call withJSON(Call call, const T& payload);

  std::string baseURL_;
  std::string apiKey_;
  platform::httpclient::Client http_;
};

// The callers' constructor: a shared, immutable client.
std::shared_ptr<HTTPClient> NewHTTPClient(std::string baseURL, std::string apiKey,
                                          const std::vector<Option>& options = {});

}  // namespace ostrel::ledger
