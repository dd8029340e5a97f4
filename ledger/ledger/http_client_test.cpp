/*
 * Tests HTTPClient against a RecordingServer that records every request and answers with canned
 * replies. operationTable lists each Client operation once, with the exact request it must send
 * and a reply it accepts. The first three tests replay that table for request shape, decode-error
 * naming and non-2xx handling. The remaining tests each cover one rule: headers, JSON member
 * order, status and body handling, the warning record, path escaping, base URL joining, transport
 * failures, the reply cap and typed decoding. SetUp sends log output to a stream so the warning
 * written on a refusal can be inspected.
 */
#include "ledger/ledger/http_client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "platform/log/log.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::ledger {
namespace {

using platform::Context;
using tests::kit::CannedReply;
using tests::kit::RecordingServer;

// A digest whose '/' and ' ' must stay inside one path segment.
const std::string kDigest = "sha256:ab/c d";
// The escaped form percent-encodes '/' as %2F and ' ' as %20 but keeps ':', so the digest reaches
// the ledger as a single path segment.
const std::string kEscaped = "sha256:ab%2Fc%20d";
// The server matches routes on the decoded path, so it must see the digest unchanged from kDigest.
const std::string kDecoded = "sha256:ab/c d";

// Runs one operation; the reply content is checked by the decode tests.
using Op = std::function<Error(const Client&, const Context&)>;

// Turns a Result into its Error (an empty Error on success), so every table entry can share the Op
// signature whatever the operation returns.
template <class R>
Error errorOf(const Result<R>& r) {
  return r ? Error() : r.error();
}

// One row of the operation table: the call to make, the request it must produce and a reply that
// lets it succeed.
struct OpCase {
  std::string name;
  Op op;
  std::string method;
  std::string target;       // raw request target, query included
  std::string routePath;    // decoded path the ledger double answers on
  std::string body;         // request body ("" = none)
  std::string contentType;  // expected Content-Type
  std::string okReply;      // a 2xx body the operation accepts
  // False for operations that return raw bytes or only success or failure; a malformed 2xx body
  // does not make them fail.
  bool typed = true;        // the reply is decoded (a bad body is a decode error)
};

// A fixed instant; expected queries hold its text with ':' escaped as %3A, and JSON bodies hold it
// unescaped.
Time t0() { return *Time::parse("2026-01-31T09:15:00Z"); }

std::vector<OpCase> operationTable() {
  const std::string json = "application/json";
  std::vector<OpCase> t;
  // The argument order here differs from the field order: okReply comes before body, then the
  // content type and the typed flag, with defaults of "{}", no body, JSON and typed.
  auto add = [&](std::string name, Op op, std::string method, std::string target, std::string route,
                 std::string okReply = "{}", std::string body = "", std::string ct = "application/json",
                 bool typed = true) {
    t.push_back({std::move(name), std::move(op), std::move(method), std::move(target), std::move(route),
                 std::move(body), std::move(ct), std::move(okReply), typed});
  };
  // The content is sent byte for byte, including a control byte, and the given media type becomes
  // the Content-Type instead of JSON.
  add("StoreArtifact", [](auto& c, auto& ctx) { return errorOf(c.StoreArtifact(ctx, "sbom-spdx", "text/plain", "raw\x01")); },
      "POST", "/v1/artifacts", "/v1/artifacts", "{}", "raw\x01", "text/plain");
  // Labels go to the artifact route under their own media type, with the submission encoded as
  // JSON.
  add("SubmitComplianceLabel",
      [](auto& c, auto& ctx) { return errorOf(c.SubmitComplianceLabel(ctx, ComplianceLabelSubmission{.manifest_digest = "sha256:m"})); },
      "POST", "/v1/artifacts", "/v1/artifacts", "{}", R"({"manifest_digest":"sha256:m"})",
      "application/vnd.brennock.compliance-label+json");
  // Raw reads are not decoded, so a non-JSON reply such as "raw" is accepted.
  add("GetArtifact", [](auto& c, auto& ctx) { return errorOf(c.GetArtifact(ctx, "sbom", kDigest)); }, "GET",
      "/v1/artifacts/" + kEscaped, "/v1/artifacts/" + kDecoded, "raw", "", json, false);
  add("DeleteArtifact", [](auto& c, auto& ctx) { return c.DeleteArtifact(ctx, kDigest, "gone <now>"); }, "DELETE",
      "/v1/artifacts/" + kEscaped, "/v1/artifacts/" + kDecoded, "", R"({"reason":"gone \u003cnow\u003e"})", json, false);
  add("GetSBOM", [](auto& c, auto& ctx) { return errorOf(c.GetSBOM(ctx, kDigest)); }, "GET",
      "/v1/artifacts/sbom-cyclonedx/" + kEscaped, "/v1/artifacts/sbom-cyclonedx/" + kDecoded, "raw", "", json, false);
  add("GetCVEStatus", [](auto& c, auto& ctx) { return errorOf(c.GetCVEStatus(ctx, kDigest)); }, "GET",
      "/v1/artifacts/cve-report/" + kEscaped, "/v1/artifacts/cve-report/" + kDecoded);
  // Only two fields are set, yet every string member appears in the body, empty ones included, in
  // declaration order.
  add("StoreManifest",
      [](auto& c, auto& ctx) {
        StoreManifestRequest r;
        r.manifest_digest = "sha256:m";
        r.tag = "v1";
        return errorOf(c.StoreManifest(ctx, r));
      },
      "POST", "/v1/manifests", "/v1/manifests", "{}",
      R"({"manifest_digest":"sha256:m","image_name":"","registry":"","repository":"","tag":"v1"})");
  add("GetManifest", [](auto& c, auto& ctx) { return errorOf(c.GetManifest(ctx, kDigest)); }, "GET",
      "/v1/manifests/" + kEscaped, "/v1/manifests/" + kDecoded);
  add("GetProvenance", [](auto& c, auto& ctx) { return errorOf(c.GetProvenance(ctx, kDigest)); }, "GET",
      "/v1/manifests/" + kEscaped + "/provenance", "/v1/manifests/" + kDecoded + "/provenance");
  add("GetProvenanceGraph", [](auto& c, auto& ctx) { return errorOf(c.GetProvenanceGraph(ctx, kDigest)); }, "GET",
      "/v1/provenance/graph/" + kEscaped, "/v1/provenance/graph/" + kDecoded);
  // '?' and '#' in an identifier are percent-encoded so they cannot start a query or fragment.
  add("GetWorkloadProvenanceGraph",
      [](auto& c, auto& ctx) { return errorOf(c.GetWorkloadProvenanceGraph(ctx, "wl?1#x")); }, "GET",
      "/v1/provenance/workload/wl%3F1%23x", "/v1/provenance/workload/wl?1#x");
  // The attestation document is embedded as JSON rather than as a string, and the signature whose
  // fourth field is empty leaves that member out.
  add("StoreAttestation",
      [](auto& c, auto& ctx) {
        StoreAttestationRequest r;
        r.predicate_type = "p";
        r.attestation_doc.text = R"({"k":[1]})";
        r.signatures = {{"kid", "ed25519", "sig", ""}};
        return errorOf(c.StoreAttestation(ctx, r));
      },
      "POST", "/v1/attestations", "/v1/attestations", "{}",
      R"({"predicate_type":"p","subject_digest":"","attestation_doc":{"k":[1]},)"
      R"("signatures":[{"keyid":"kid","algorithm":"ed25519","value":"sig"}],"signer_identity":"","trust_level":""})");
  add("GetAttestation", [](auto& c, auto& ctx) { return errorOf(c.GetAttestation(ctx, kDigest)); }, "GET",
      "/v1/attestations/" + kEscaped, "/v1/attestations/" + kDecoded);
  // Query parameters appear in alphabetical order, and a zero offset is still sent for this route.
  add("ListAttestations", [](auto& c, auto& ctx) { return errorOf(c.ListAttestations(ctx, "sha256:ab", 1, 0)); },
      "GET", "/v1/attestations?limit=1&manifest_digest=sha256%3Aab&offset=0", "/v1/attestations", "[]");
  add("VerifyAttestation", [](auto& c, auto& ctx) { return errorOf(c.VerifyAttestation(ctx, kDigest)); }, "POST",
      "/v1/attestations/" + kEscaped + "/verify", "/v1/attestations/" + kDecoded + "/verify");
  add("GetAttestationAnchor", [](auto& c, auto& ctx) { return errorOf(c.GetAttestationAnchor(ctx, kDigest)); },
      "GET", "/v1/attestations/" + kEscaped + "/anchor", "/v1/attestations/" + kDecoded + "/anchor");
  add("GetComplianceStatus", [](auto& c, auto& ctx) { return errorOf(c.GetComplianceStatus(ctx, kDigest)); }, "GET",
      "/v1/compliance/" + kEscaped, "/v1/compliance/" + kDecoded);
  // Without options the request carries no query string at all.
  add("GetComplianceDashboard (no options)",
      [](auto& c, auto& ctx) { return errorOf(c.GetComplianceDashboard(ctx, std::nullopt)); }, "GET",
      "/v1/compliance/dashboard", "/v1/compliance/dashboard");
  add("GetComplianceDashboard",
      [](auto& c, auto& ctx) {
        // The empty repository is left out, the space in the framework becomes '+', and the time
        // is written as text with escaped colons.
        return errorOf(c.GetComplianceDashboard(ctx, DashboardOptions{"docker.io", "", "soc 2", t0()}));
      },
      "GET", "/v1/compliance/dashboard?framework=soc+2&registry=docker.io&since=2026-01-31T09%3A15%3A00Z",
      "/v1/compliance/dashboard");
  // RecordDeployment returns only an Error, so the empty okReply is accepted and the reply body is
  // never decoded.
  add("RecordDeployment",
      [](auto& c, auto& ctx) {
        DeploymentEvent e;
        e.manifest_digest = "sha256:m";
        e.node_id = "n";
        e.action = "deploy";
        e.actor = "a";
        e.preflight_result = PreflightResult{true, false, {}, {{"disk", true, "info", "ok"}}};
        e.created_at = t0();
        return c.RecordDeployment(ctx, e);
      },
      "POST", "/v1/deployments", "/v1/deployments", "", R"({"manifest_digest":"sha256:m","node_id":"n","action":"deploy",)"
      R"("actor":"a","preflight_result":{"passed":true,"blocked":false,"checks":[{"name":"disk","passed":true,)"
      R"("severity":"info","message":"ok"}]},"created_at":"2026-01-31T09:15:00Z"})", json, false);
  // Here a zero limit and an empty manifest digest are still sent, and a "null" reply decodes
  // successfully.
  add("ListDeployments", [](auto& c, auto& ctx) { return errorOf(c.ListDeployments(ctx, "", 0, 0)); }, "GET",
      "/v1/deployments?limit=0&manifest_digest=&offset=0", "/v1/deployments", "null");
  add("QueryAuditLog (no query)", [](auto& c, auto& ctx) { return errorOf(c.QueryAuditLog(ctx, std::nullopt)); },
      "GET", "/v1/audit", "/v1/audit", "[]");
  add("QueryAuditLog",
      [](auto& c, auto& ctx) {
        // The zero Time and the zero offset are both left out of the query.
        return errorOf(c.QueryAuditLog(ctx, AuditQuery{"sha256:m", "deploy", "bob", t0(), Time(), 5, 0}));
      },
      "GET", "/v1/audit?action=deploy&actor=bob&limit=5&manifest_digest=sha256%3Am&since=2026-01-31T09%3A15%3A00Z",
      "/v1/audit", "[]");
  // The search routes leave out a zero limit or offset, so only limit=10 remains; '/' in the CVE
  // id is escaped in the path.
  add("SearchByCVE", [](auto& c, auto& ctx) { return errorOf(c.SearchByCVE(ctx, "CVE-2024-1/x", 10, 0)); }, "GET",
      "/v1/search/cve/CVE-2024-1%2Fx?limit=10", "/v1/search/cve/CVE-2024-1/x");
  add("QueryVulnerabilities",
      [](auto& c, auto& ctx) { return errorOf(c.QueryVulnerabilities(ctx, "CVE-1", 0, 3)); }, "GET",
      "/v1/search/cve/CVE-1?offset=3", "/v1/search/cve/CVE-1");
  add("SearchByImage",
      [](auto& c, auto& ctx) { return errorOf(c.SearchByImage(ctx, ImageQuery{"ghcr.io", "org/app", "", 2, 0})); },
      "GET", "/v1/search/image?limit=2&registry=ghcr.io&repo=org%2Fapp", "/v1/search/image");
  // '@' stays literal in the path segment; with both paging values zero there is no query.
  add("SearchByPackage", [](auto& c, auto& ctx) { return errorOf(c.SearchByPackage(ctx, "@scope/pkg", 0, 0)); },
      "GET", "/v1/search/package/@scope%2Fpkg", "/v1/search/package/@scope/pkg");
  add("StoreBundle", [](auto& c, auto& ctx) { return errorOf(c.StoreBundle(ctx, R"({"b":1})")); }, "POST",
      "/v1/bundles", "/v1/bundles", "{}", R"({"b":1})");
  add("GetBundle", [](auto& c, auto& ctx) { return errorOf(c.GetBundle(ctx, kDigest)); }, "GET",
      "/v1/bundles/" + kEscaped, "/v1/bundles/" + kDecoded, "raw", "", json, false);
  // A zero limit is left out, but the empty system_id is still sent.
  add("ListBundles", [](auto& c, auto& ctx) { return errorOf(c.ListBundles(ctx, "", 0, 4)); }, "GET",
      "/v1/bundles?offset=4&system_id=", "/v1/bundles");
  add("ListImages", [](auto& c, auto& ctx) { return errorOf(c.ListImages(ctx, "sys 1", 7, 0)); }, "GET",
      "/v1/bundles?limit=7&system_id=sys+1", "/v1/bundles");
  // Every filter is set except the offset, which is zero and left out; the parameters come out
  // sorted by name.
  add("SearchBundles",
      [](auto& c, auto& ctx) {
        BundleSearchQuery q;
        q.system_id = "s";
        q.trust_state = "trusted";
        q.tlb_version = "1";
        q.digest = "sha256:a";
        q.q = "free text";
        q.created_after = t0();
        q.limit = 3;
        return errorOf(c.SearchBundles(ctx, q));
      },
      "GET",
      "/v1/bundles/search?created_after=2026-01-31T09%3A15%3A00Z&digest=sha256%3Aa&limit=3&q=free+text&system_id=s&"
      "tlb_version=1&trust_state=trusted",
      "/v1/bundles/search");
  add("VerifyBundle", [](auto& c, auto& ctx) { return errorOf(c.VerifyBundle(ctx, kDigest)); }, "GET",
      "/v1/bundles/" + kEscaped + "/verify", "/v1/bundles/" + kDecoded + "/verify");
  add("TriggerAnchor", [](auto& c, auto& ctx) { return errorOf(c.TriggerAnchor(ctx)); }, "POST", "/v1/anchors",
      "/v1/anchors");
  add("GetAnchor", [](auto& c, auto& ctx) { return errorOf(c.GetAnchor(ctx, "42")); }, "GET", "/v1/anchors/42",
      "/v1/anchors/42");
  add("GetAnchorProof", [](auto& c, auto& ctx) { return errorOf(c.GetAnchorProof(ctx, "b/1")); }, "GET",
      "/v1/anchors/b%2F1/proof.json", "/v1/anchors/b/1/proof.json");
  add("ListAnchors", [](auto& c, auto& ctx) { return errorOf(c.ListAnchors(ctx, 0, 0)); }, "GET", "/v1/anchors",
      "/v1/anchors");
  // Health expects an empty body and sends no body.
  add("Health", [](auto& c, auto& ctx) { return c.Health(ctx); }, "GET", "/health", "/health", "", "", json, false);
  return t;
}

// The operation name as the decode error names it: labels go through
// StoreArtifact, and the two aliases make their original's request.
std::string opName(const std::string& caseName) {
  // Drops any parenthesised suffix, e.g. "QueryAuditLog (no query)" becomes "QueryAuditLog".
  std::string name = caseName.substr(0, caseName.find(' '));
  if (name == "SubmitComplianceLabel") return "StoreArtifact";
  if (name == "QueryVulnerabilities") return "SearchByCVE";
  if (name == "ListImages") return "ListBundles";
  return name;
}

class LedgerClientTest : public ::testing::Test {
 protected:
  // Captures log output so the warning written on a refusal can be read from log_; TearDown sends
  // it back to stderr.
  void SetUp() override { platform::log::setOutput(platform::log::streamOutput(log_)); }
  void TearDown() override { platform::log::setOutput(platform::log::fdOutput(2)); }

  RecordingServer ledger_;
  std::ostringstream log_;
  Context ctx_ = Context::background();
};

// For each row, the ledger answers the row's route with a 200 and its okReply, and the test checks
// that exactly one request went out, with the expected method, raw target, body and headers.
TEST_F(LedgerClientTest, EveryOperationSendsItsExactRequest) {
  HTTPClient client(ledger_.url(), "k-123");
  auto table = operationTable();
  for (const OpCase& c : table) {
    SCOPED_TRACE(c.name);
    // Requests are cleared before each row, so the size check below counts only this operation's
    // request.
    ledger_.clearRequests();
    ledger_.replyJson("", c.routePath, 200, c.okReply);
    Error err = c.op(client, ctx_);
    EXPECT_FALSE(err) << err.message();
    auto reqs = ledger_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.get("Content-Type"), c.contentType);
    EXPECT_EQ(r.headers.get("Accept"), "application/json");
    EXPECT_EQ(r.headers.get("Authorization"), "Bearer k-123");
    EXPECT_EQ(r.headers.get("User-Agent"), "tessaryledger-client/1.0");
    // Only the two artifact uploads send X-Artifact-Type; every other operation leaves it out.
    EXPECT_EQ(r.headers.has("X-Artifact-Type"), c.name == "StoreArtifact" || c.name == "SubmitComplianceLabel");
  }
  EXPECT_EQ(table.size(), 38u);  // 36 operations, two of them twice
}

// An empty key is used here so header rules do not matter; the body `{"x":` is cut short so that
// any decode attempt fails.
TEST_F(LedgerClientTest, EveryTypedOperationNamesItselfInItsDecodeError) {
  HTTPClient client(ledger_.url(), "");
  for (const OpCase& c : operationTable()) {
    SCOPED_TRACE(c.name);
    ledger_.replyJson("", c.routePath, 200, R"({"x":)");
    Error err = c.op(client, ctx_);
    if (!c.typed) {
      EXPECT_FALSE(err) << err.message();
      continue;
    }
    ASSERT_TRUE(err);
    // The message must start with the prefix; the decoder's own detail follows and is not pinned.
    EXPECT_EQ(err.message().rfind("ledger: failed to decode " + opName(c.name) + " response: ", 0), 0u)
        << err.message();
  }
}

// The message is built from the "error" member of the reply, and the status can be read back from
// the Error with apiErrorStatus.
TEST_F(LedgerClientTest, EveryOperationTurnsARefusalIntoAnAPIError) {
  HTTPClient client(ledger_.url(), "");
  for (const OpCase& c : operationTable()) {
    SCOPED_TRACE(c.name);
    ledger_.replyJson("", c.routePath, 404, R"({"error":"not found","code":404})");
    Error err = c.op(client, ctx_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "ledger: HTTP 404: not found");
    EXPECT_EQ(apiErrorStatus(err), 404);
  }
}

// With an empty key, an empty artifact type and an empty media type, Authorization and
// X-Artifact-Type are left out and the Content-Type falls back to JSON.
TEST_F(LedgerClientTest, HeadersWithoutKeyAndArtifactHeaders) {
  HTTPClient client(ledger_.url(), "");
  ledger_.replyJson("POST", "/v1/artifacts", 201, R"({"digest":"sha256:d","size_bytes":3,"created_at":"2026-01-31T09:15:00Z"})");
  auto r = client.StoreArtifact(ctx_, "", "", "abc");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->digest, "sha256:d");
  EXPECT_EQ(r->size_bytes, 3);
  auto req = ledger_.requests().at(0);
  EXPECT_FALSE(req.headers.has("Authorization"));
  EXPECT_FALSE(req.headers.has("X-Artifact-Type"));
  EXPECT_EQ(req.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(req.headers.get("Content-Length"), "3");

  ledger_.clearRequests();
  ASSERT_TRUE(client.SubmitComplianceLabel(ctx_, {.manifest_digest = "sha256:m"}));
  // A label submission always names its artifact type, even though the caller never passes one.
  EXPECT_EQ(ledger_.requests().at(0).headers.get("X-Artifact-Type"), "compliance-label");
}

// Top-level members keep declaration order, while the labels map comes out with sorted keys ("a"
// before "z"); a metadata value holding JSON is sent as an escaped string.
TEST_F(LedgerClientTest, ComplianceLabelWritesEveryMemberInOrder) {
  HTTPClient client(ledger_.url(), "");
  ledger_.replyJson("POST", "/v1/artifacts", 200, "{}");
  ComplianceLabelSubmission s;
  s.manifest_digest = "sha256:m";
  s.source_image = "img";
  s.labels = {{"z", 1}, {"a", Value::array({true})}};
  s.signer_identity = "id";
  s.producer = "vm";
  s.producer_version = "1";
  s.metadata = {{"payload", R"({"e":"<x>"})"}};
  ASSERT_TRUE(client.SubmitComplianceLabel(ctx_, s));
  EXPECT_EQ(ledger_.requests().at(0).body,
            R"({"manifest_digest":"sha256:m","source_image":"img","labels":{"a":[true],"z":1},"signer_identity":"id",)"
            R"("producer":"vm","producer_version":"1","metadata":{"payload":"{\"e\":\"\u003cx\u003e\"}"}})");
}

// Each case runs the same GET against a different canned status and body.
TEST_F(LedgerClientTest, StatusAndBodyRules) {
  HTTPClient client(ledger_.url(), "");
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  // A 304 is refused because it is outside 200-299. A non-JSON error body is quoted verbatim,
  // newline included. When both are present, "message" is preferred over "error". An empty 200
  // body fails to decode.
  const std::vector<Case> cases = {
      {201, "{}", ""},
      {304, "", "ledger: HTTP 304: "},
      {500, "boom\n", "ledger: HTTP 500: boom\n"},
      {400, R"({"error":"bad","message":"manifest_digest missing"})", "ledger: HTTP 400: manifest_digest missing"},
      {200, "", "ledger: failed to decode GetProvenanceGraph response: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ledger_.reply("GET", "/v1/provenance/graph/d", {.status = c.status, .body = c.body});
    auto r = client.GetProvenanceGraph(ctx_, "d");
    EXPECT_EQ(r ? "" : r.error().message(), c.error);
  }
}

TEST_F(LedgerClientTest, RefusalWritesOneWarningWithoutCredentials) {
  std::string base = ledger_.url();
  // Adds user information to the base URL so the test can check that neither it nor the API key
  // reaches the log.
  base.insert(base.find("//") + 2, "user:hunter2@");
  HTTPClient client(base, "secret-key");
  ledger_.replyJson("GET", "/v1/attestations", 503, R"({"error":"down"})");
  auto r = client.ListAttestations(ctx_, "sha256:ab", 1, 0);
  ASSERT_FALSE(r);
  std::string line = log_.str();
  EXPECT_NE(line.find("TessaryLedger API error"), std::string::npos) << line;
  EXPECT_NE(line.find("method=GET"), std::string::npos) << line;
  // The logged url is the plain server URL plus the request target, with the user information
  // removed.
  EXPECT_NE(line.find("url=\"" + ledger_.url() + "/v1/attestations?limit=1&manifest_digest=sha256%3Aab&offset=0\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("status=503"), std::string::npos) << line;
  EXPECT_NE(line.find("error=down"), std::string::npos) << line;
  EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  EXPECT_EQ(line.find("secret-key"), std::string::npos) << line;
  // A single newline means exactly one log record was written for the refusal.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

// "." and ".." are percent-encoded as %2E, so path normalisation cannot turn them into route
// steps; the results are ignored, since only the targets matter.
TEST_F(LedgerClientTest, AnIdentifierStaysOneSegmentUnderItsRoute) {
  HTTPClient client(ledger_.url(), "k-123");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..", "%2E%2E"}, {".", "%2E"}, {"a/b", "a%2Fb"}};
  for (const auto& [id, segment] : cases) {
    SCOPED_TRACE(id);
    ledger_.clearRequests();
    (void)client.GetProvenanceGraph(ctx_, id);
    (void)client.GetWorkloadProvenanceGraph(ctx_, id);
    const auto reqs = ledger_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/v1/provenance/graph/" + segment);
    EXPECT_EQ(reqs[1].target, "/v1/provenance/workload/" + segment);
  }
}

// A trailing slash in the base URL is kept, so the request target becomes "//health".
TEST_F(LedgerClientTest, BaseURLIsConcatenatedAsGiven) {
  HTTPClient client(ledger_.url() + "/", "");
  ledger_.replyJson("GET", "//health", 200, "");
  EXPECT_FALSE(client.Health(ctx_));
  EXPECT_EQ(ledger_.requests().at(0).target, "//health");
}

TEST_F(LedgerClientTest, TransportFailuresAndTimeouts) {
  // A closed port.
  unsigned short closed;
  {
    // The server is destroyed at the end of this block, which leaves its port closed for the
    // connection attempt below.
    RecordingServer gone;
    closed = gone.port();
  }
  HTTPClient refused("http://user:pw@127.0.0.1:" + std::to_string(closed), "");
  Error err = refused.Health(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("ledger: request failed: ", 0), 0u) << err.message();
  // The transport error must not repeat the credentials embedded in the base URL.
  EXPECT_EQ(err.message().find("pw@"), std::string::npos) << err.message();

  // The URL's bracket is never closed, so the request cannot be built, which is a different error
  // from a failed send.
  HTTPClient bad("http://[::1", "");
  err = bad.Health(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("ledger: failed to create request: ", 0), 0u) << err.message();

  ledger_.reply("GET", "/health", {.delay = std::chrono::milliseconds(3000)});
  // The 200 ms client time-out expires well before the 3 s reply delay.
  HTTPClient slow(ledger_.url(), "", {WithTimeout(std::chrono::milliseconds(200))});
  EXPECT_EQ(slow.timeout(), std::chrono::milliseconds(200));
  err = slow.Health(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("ledger: request failed: ", 0), 0u) << err.message();

  HTTPClient patient(ledger_.url(), "");
  EXPECT_EQ(patient.timeout(), std::chrono::milliseconds(10000));
  // The client's own 10 s limit is left in place, and the shorter context deadline ends the call
  // with its own message.
  err = patient.Health(ctx_.withTimeout(std::chrono::milliseconds(200)));
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("context deadline exceeded"), std::string::npos) << err.message();
}

// A raw read that goes past the cap fails, a body of exactly kMaxReplyBytes succeeds, and a typed
// read that goes past it fails at decoding.
TEST_F(LedgerClientTest, OversizedRepliesFailRawReadsAndEndTypedOnesInTheirDecodeError) {
  HTTPClient client(ledger_.url(), "");
  ledger_.reply("GET", "/v1/bundles/big", {.hugeBodyBytes = kMaxReplyBytes + 10});
  auto raw = client.GetBundle(ctx_, "big");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message(), "ledger: failed to read response body: reply exceeds the 32 MiB limit");

  ledger_.reply("GET", "/v1/bundles/exact", {.hugeBodyBytes = kMaxReplyBytes});
  auto exact = client.GetBundle(ctx_, "exact");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), kMaxReplyBytes);

  ledger_.reply("GET", "/v1/anchors/big", {.hugeBodyBytes = kMaxReplyBytes + 10});
  auto typed = client.GetAnchor(ctx_, "big");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message().rfind("ledger: failed to decode GetAnchor response: ", 0), 0u);
}

// A document that is not valid JSON fails while the body is being encoded, so the server receives
// no request.
TEST_F(LedgerClientTest, AttestationDocumentThatIsNotJSONIsRefusedBeforeSending) {
  HTTPClient client(ledger_.url(), "");
  StoreAttestationRequest req;
  req.attestation_doc.text = "{not json";
  auto r = client.StoreAttestation(ctx_, req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("ledger: failed to marshal request body: ", 0), 0u) << r.error().message();
  EXPECT_EQ(ledger_.count(), 0u);
}

TEST_F(LedgerClientTest, TypedRepliesAndEmptyAnchorTrigger) {
  HTTPClient client(ledger_.url(), "");
  // Unknown members are ignored, the document keeps its JSON text, and a null element becomes an
  // empty optional in the list.
  ledger_.replyJson("GET", "/v1/attestations", 200,
                    R"([{"digest":"a1","attestation_doc":{"x":1},"signatures":[{"keyid":"k","value":"v"}],)"
                    R"("created_at":"2026-01-31T09:15:00Z","unknown":true},{"digest":"a2"},null])");
  auto list = client.ListAttestations(ctx_, "", 1, 0);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]->attestation_doc.text, R"({"x":1})");
  EXPECT_EQ((*list)[0]->signatures.at(0).keyid, "k");
  EXPECT_EQ((*list)[1]->digest, "a2");
  EXPECT_FALSE((*list)[2].has_value());

  // An empty body, or one of only whitespace, makes TriggerAnchor succeed with no anchor response
  // instead of a decode error.
  for (std::string body : {"", " \n\t"}) {
    ledger_.reply("POST", "/v1/anchors", {.body = body});
    auto none = client.TriggerAnchor(ctx_);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(none->has_value());
  }
  // A 202 is inside the 2xx range, so its body is decoded into the response.
  ledger_.replyJson("POST", "/v1/anchors", 202, R"({"batch_id":"b","batch_size":3,"status":"pending"})");
  auto some = client.TriggerAnchor(ctx_);
  ASSERT_TRUE(some && some->has_value());
  EXPECT_EQ((*some)->batch_size, 3);
}

}  // namespace
}  // namespace ostrel::ledger
