#include "ledger/ledger/http_client.hpp"

#include <boost/url/parse.hpp>

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace ostrel::ledger {
namespace {

using platform::httpclient::ClientOptions;

constexpr std::chrono::milliseconds kDefaultTimeout{10000};

}  // namespace

Option WithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](HTTPClient& c) {
    ClientOptions o = c.http_.options();
    o.timeout = timeout;
    c.http_ = platform::httpclient::Client(o);
  };
}

HTTPClient::HTTPClient(std::string baseURL, std::string apiKey, const std::vector<Option>& options)
    : baseURL_(std::move(baseURL)),
      apiKey_(std::move(apiKey)),
      http_(ClientOptions{.timeout = kDefaultTimeout,
                          .maxBody = kMaxReplyBytes,
                          .truncateBody = true,
                          .followRedirects = true}) {
  for (const Option& o : options) o(*this);
}

std::shared_ptr<HTTPClient> NewHTTPClient(std::string baseURL, std::string apiKey, const std::vector<Option>& options) {
  return std::make_shared<HTTPClient>(std::move(baseURL), std::move(apiKey), options);
}

Result<HTTPClient::Reply> HTTPClient::executeRequest(const Context& ctx, const Call& call) const {
  platform::httpclient::Request req;
  req.method = call.method;
  req.url = baseURL_ + call.path;
  if (auto parsed = boost::urls::parse_uri_reference(req.url); !parsed) {
    return Error("ledger: failed to create request: parse " + platform::strfmt::quote(redactURL(req.url)) + ": " +
                 parsed.error().message());
  }
  req.headers.set("Content-Type", call.contentType);
  req.headers.set("Accept", "application/json");
  if (!apiKey_.empty()) req.headers.set("Authorization", "Bearer " + apiKey_);
  req.headers.set("User-Agent", kUserAgent);
  if (!call.artifactType.empty()) req.headers.set("X-Artifact-Type", call.artifactType);
  if (call.body) req.body = *call.body;

  auto resp = http_.send(ctx, req);
  if (!resp) return Error::wrap("ledger: request failed", Error(redactURLIn(resp.error().message(), req.url)));
  if (resp->status >= 200 && resp->status <= 299) return Reply{std::move(resp->body), resp->truncated};

  APIError apiErr = APIError::fromReply(resp->status, std::move(resp->body));
  platform::log::warn("TessaryLedger API error", {{"method", req.method},
                                                  {"url", redactURL(req.url)},
                                                  {"status", apiErr.StatusCode},
                                                  {"error", apiErr.Message}});
  return apiErr.toError();
}

Result<std::string> HTTPClient::doRaw(const Context& ctx, const Call& call) const {
  auto reply = executeRequest(ctx, call);
  if (!reply) return reply.error();
  if (reply->truncated) {
    return Error("ledger: failed to read response body: reply exceeds the " + std::to_string(kMaxReplyBytes >> 20) +
                 " MiB limit");
  }
  return std::move(reply->body);
}

Error HTTPClient::doNone(const Context& ctx, const Call& call) const {
  auto reply = executeRequest(ctx, call);
  return reply ? Error() : reply.error();
}

template <class T>
Result<T> HTTPClient::doTyped(const Context& ctx, const Call& call, std::string_view op) const {
  auto reply = executeRequest(ctx, call);
  if (!reply) return reply.error();
  auto decoded = types::decodeJSON<T>(reply->body);
  if (!decoded) return Error::wrap("ledger: failed to decode " + std::string(op) + " response", decoded.error());
  return std::move(*decoded);
}

template <class T>
HTTPClient::Call HTTPClient::withJSON(Call call, const T& payload) {
  std::string body;
  platform::json::appendTo(body, types::toJson(payload));
  call.body = std::move(body);
  return call;
}

// --- Artifacts ---

Result<StoreArtifactResponse> HTTPClient::StoreArtifact(const Context& ctx, std::string_view artifactType,
                                                        std::string_view mediaType, std::string content) const {
  Call call{.method = "POST", .path = "/v1/artifacts", .body = std::move(content), .artifactType = artifactType};
  if (!mediaType.empty()) call.contentType = mediaType;
  return doTyped<StoreArtifactResponse>(ctx, call, "StoreArtifact");
}

Result<StoreArtifactResponse> HTTPClient::SubmitComplianceLabel(const Context& ctx,
                                                                const ComplianceLabelSubmission& label) const {
  std::string body;
  platform::json::appendTo(body, types::toJson(label));
  return StoreArtifact(ctx, "compliance-label", kComplianceLabelMediaType, std::move(body));
}

Result<std::string> HTTPClient::GetArtifact(const Context& ctx, std::string_view, std::string_view digest) const {
  return doRaw(ctx, {.path = "/v1/artifacts/" + pathSegment(digest)});
}

Error HTTPClient::DeleteArtifact(const Context& ctx, std::string_view digest, std::string_view reason) const {
  Value payload = Value::object();
  payload["reason"] = std::string(reason);
  std::string body;
  platform::json::appendTo(body, payload);
  return doNone(ctx, {.method = "DELETE", .path = "/v1/artifacts/" + pathSegment(digest), .body = std::move(body)});
}

Result<std::string> HTTPClient::GetSBOM(const Context& ctx, std::string_view digest) const {
  return doRaw(ctx, {.path = "/v1/artifacts/sbom-cyclonedx/" + pathSegment(digest)});
}

Result<CVEReport> HTTPClient::GetCVEStatus(const Context& ctx, std::string_view manifestDigest) const {
  return doTyped<CVEReport>(ctx, {.path = "/v1/artifacts/cve-report/" + pathSegment(manifestDigest)}, "GetCVEStatus");
}

// --- Manifests and provenance ---

Result<Manifest> HTTPClient::StoreManifest(const Context& ctx, const StoreManifestRequest& req) const {
  return doTyped<Manifest>(ctx, withJSON({.method = "POST", .path = "/v1/manifests"}, req), "StoreManifest");
}

Result<Manifest> HTTPClient::GetManifest(const Context& ctx, std::string_view digest) const {
  return doTyped<Manifest>(ctx, {.path = "/v1/manifests/" + pathSegment(digest)}, "GetManifest");
}

Result<ManifestProvenance> HTTPClient::GetProvenance(const Context& ctx, std::string_view digest) const {
  return doTyped<ManifestProvenance>(ctx, {.path = "/v1/manifests/" + pathSegment(digest) + "/provenance"},
                                     "GetProvenance");
}

Result<ProvenanceGraph> HTTPClient::GetProvenanceGraph(const Context& ctx, std::string_view digest) const {
  return doTyped<ProvenanceGraph>(ctx, {.path = "/v1/provenance/graph/" + pathSegment(digest)}, "GetProvenanceGraph");
}

Result<ProvenanceGraph> HTTPClient::GetWorkloadProvenanceGraph(const Context& ctx, std::string_view workloadID) const {
  return doTyped<ProvenanceGraph>(ctx, {.path = "/v1/provenance/workload/" + pathSegment(workloadID)},
                                  "GetWorkloadProvenanceGraph");
}

// --- Attestations ---

Result<StoreAttestationResponse> HTTPClient::StoreAttestation(const Context& ctx,
                                                              const StoreAttestationRequest& req) const {
  // The document is sent as given: text that is not JSON is refused here
  // rather than sent as null.
  if (auto err = types::checkRawJSON(req.attestation_doc)) {
    return Error::wrap("ledger: failed to marshal request body", err);
  }
  return doTyped<StoreAttestationResponse>(ctx, withJSON({.method = "POST", .path = "/v1/attestations"}, req),
                                           "StoreAttestation");
}

Result<Attestation> HTTPClient::GetAttestation(const Context& ctx, std::string_view digest) const {
  return doTyped<Attestation>(ctx, {.path = "/v1/attestations/" + pathSegment(digest)}, "GetAttestation");
}

Result<std::vector<std::optional<Attestation>>> HTTPClient::ListAttestations(const Context& ctx, std::string_view manifestDigest,
                                                              std::int64_t limit, std::int64_t offset) const {
  Query q;
  q.add("limit", limit).add("manifest_digest", manifestDigest).add("offset", offset);
  return doTyped<std::vector<std::optional<Attestation>>>(ctx, {.path = withQuery("/v1/attestations", q)}, "ListAttestations");
}

Result<AttestationVerification> HTTPClient::VerifyAttestation(const Context& ctx, std::string_view digest) const {
  return doTyped<AttestationVerification>(
      ctx, {.method = "POST", .path = "/v1/attestations/" + pathSegment(digest) + "/verify"}, "VerifyAttestation");
}

Result<AttestationAnchorRef> HTTPClient::GetAttestationAnchor(const Context& ctx, std::string_view digest) const {
  return doTyped<AttestationAnchorRef>(ctx, {.path = "/v1/attestations/" + pathSegment(digest) + "/anchor"},
                                       "GetAttestationAnchor");
}

// --- Compliance ---

Result<ComplianceStatus> HTTPClient::GetComplianceStatus(const Context& ctx, std::string_view manifestDigest) const {
  return doTyped<ComplianceStatus>(ctx, {.path = "/v1/compliance/" + pathSegment(manifestDigest)},
                                   "GetComplianceStatus");
}

Result<DashboardResponse> HTTPClient::GetComplianceDashboard(const Context& ctx,
                                                             const std::optional<DashboardOptions>& opts) const {
  Query q;
  if (opts) {
    q.addIfSet("framework", opts->framework)
        .addIfSet("registry", opts->registry)
        .addIfSet("repository", opts->repository)
        .addIfSet("since", opts->since);
  }
  return doTyped<DashboardResponse>(ctx, {.path = withQuery("/v1/compliance/dashboard", q)},
                                    "GetComplianceDashboard");
}

// --- Deployments and audit ---

Error HTTPClient::RecordDeployment(const Context& ctx, const DeploymentEvent& event) const {
  return doNone(ctx, withJSON({.method = "POST", .path = "/v1/deployments"}, event));
}

Result<std::vector<DeploymentEvent>> HTTPClient::ListDeployments(const Context& ctx, std::string_view manifestDigest,
                                                                 std::int64_t limit, std::int64_t offset) const {
  Query q;
  q.add("limit", limit).add("manifest_digest", manifestDigest).add("offset", offset);
  return doTyped<std::vector<DeploymentEvent>>(ctx, {.path = withQuery("/v1/deployments", q)}, "ListDeployments");
}

Result<std::vector<AuditEntry>> HTTPClient::QueryAuditLog(const Context& ctx,
                                                          const std::optional<AuditQuery>& query) const {
  Query q;
  if (query) {
    q.addIfSet("action", query->action)
        .addIfSet("actor", query->actor)
        .addIfSet("limit", query->limit)
        .addIfSet("manifest_digest", query->manifest_digest)
        .addIfSet("offset", query->offset)
        .addIfSet("since", query->since)
        .addIfSet("until", query->until);
  }
  return doTyped<std::vector<AuditEntry>>(ctx, {.path = withQuery("/v1/audit", q)}, "QueryAuditLog");
}

// --- Search ---

Result<ProvenanceResult> HTTPClient::SearchByCVE(const Context& ctx, std::string_view cveID, std::int64_t limit,
                                                 std::int64_t offset) const {
  Query q;
  q.addIfSet("limit", limit).addIfSet("offset", offset);
  return doTyped<ProvenanceResult>(ctx, {.path = withQuery("/v1/search/cve/" + pathSegment(cveID), q)},
                                   "SearchByCVE");
}

Result<ProvenanceResult> HTTPClient::QueryVulnerabilities(const Context& ctx, std::string_view cveID,
                                                          std::int64_t limit, std::int64_t offset) const {
  return SearchByCVE(ctx, cveID, limit, offset);
}

Result<ProvenanceResult> HTTPClient::SearchByImage(const Context& ctx, const ImageQuery& query) const {
  Query q;
  q.addIfSet("limit", query.limit)
      .addIfSet("offset", query.offset)
      .addIfSet("registry", query.registry)
      .addIfSet("repo", query.repository)
      .addIfSet("tag", query.tag);
  return doTyped<ProvenanceResult>(ctx, {.path = withQuery("/v1/search/image", q)}, "SearchByImage");
}

Result<ProvenanceResult> HTTPClient::SearchByPackage(const Context& ctx, std::string_view packageName,
                                                     std::int64_t limit, std::int64_t offset) const {
  Query q;
  q.addIfSet("limit", limit).addIfSet("offset", offset);
  return doTyped<ProvenanceResult>(ctx, {.path = withQuery("/v1/search/package/" + pathSegment(packageName), q)},
                                   "SearchByPackage");
}

// --- Bundles ---

Result<StoreBundleResponse> HTTPClient::StoreBundle(const Context& ctx, std::string bundle) const {
  return doTyped<StoreBundleResponse>(ctx, {.method = "POST", .path = "/v1/bundles", .body = std::move(bundle)},
                                      "StoreBundle");
}

Result<std::string> HTTPClient::GetBundle(const Context& ctx, std::string_view digest) const {
  return doRaw(ctx, {.path = "/v1/bundles/" + pathSegment(digest)});
}

Result<ListBundlesResponse> HTTPClient::ListBundles(const Context& ctx, std::string_view systemID, std::int64_t limit,
                                                    std::int64_t offset) const {
  Query q;
  q.addIfSet("limit", limit).addIfSet("offset", offset).add("system_id", systemID);
  return doTyped<ListBundlesResponse>(ctx, {.path = "/v1/bundles?" + q.encoded()}, "ListBundles");
}

Result<ListBundlesResponse> HTTPClient::ListImages(const Context& ctx, std::string_view systemID, std::int64_t limit,
                                                   std::int64_t offset) const {
  return ListBundles(ctx, systemID, limit, offset);
}

Result<SearchBundlesResponse> HTTPClient::SearchBundles(const Context& ctx, const BundleSearchQuery& query) const {
  Query q;
  q.addIfSet("created_after", query.created_after)
      .addIfSet("created_before", query.created_before)
      .addIfSet("digest", query.digest)
      .addIfSet("limit", query.limit)
      .addIfSet("offset", query.offset)
      .addIfSet("q", query.q)
      .addIfSet("system_id", query.system_id)
      .addIfSet("tlb_version", query.tlb_version)
      .addIfSet("trust_state", query.trust_state);
  return doTyped<SearchBundlesResponse>(ctx, {.path = withQuery("/v1/bundles/search", q)}, "SearchBundles");
}

Result<BundleVerifyResult> HTTPClient::VerifyBundle(const Context& ctx, std::string_view digest) const {
  return doTyped<BundleVerifyResult>(ctx, {.path = "/v1/bundles/" + pathSegment(digest) + "/verify"}, "VerifyBundle");
}

// --- Anchors ---

Result<std::optional<CreateAnchorResponse>> HTTPClient::TriggerAnchor(const Context& ctx) const {
  auto reply = executeRequest(ctx, {.method = "POST", .path = "/v1/anchors"});
  if (!reply) return reply.error();
  if (reply->body.find_first_not_of(" \t\r\n") == std::string::npos) return std::optional<CreateAnchorResponse>();
  auto decoded = types::decodeJSON<CreateAnchorResponse>(reply->body);
  if (!decoded) return Error::wrap("ledger: failed to decode TriggerAnchor response", decoded.error());
  return std::optional<CreateAnchorResponse>(std::move(*decoded));
}

Result<Anchor> HTTPClient::GetAnchor(const Context& ctx, std::string_view id) const {
  return doTyped<Anchor>(ctx, {.path = "/v1/anchors/" + pathSegment(id)}, "GetAnchor");
}

Result<AnchorProofJSON> HTTPClient::GetAnchorProof(const Context& ctx, std::string_view id) const {
  return doTyped<AnchorProofJSON>(ctx, {.path = "/v1/anchors/" + pathSegment(id) + "/proof.json"}, "GetAnchorProof");
}

Result<ListAnchorsResponse> HTTPClient::ListAnchors(const Context& ctx, std::int64_t limit,
                                                    std::int64_t offset) const {
  Query q;
  q.addIfSet("limit", limit).addIfSet("offset", offset);
  return doTyped<ListAnchorsResponse>(ctx, {.path = withQuery("/v1/anchors", q)}, "ListAnchors");
}

Error HTTPClient::Health(const Context& ctx) const { return doNone(ctx, {.path = "/health"}); }

}  // namespace ostrel::ledger
