/*
 * Builds the canned replies of the ledger double. In fixture mode it registers JSON documents,
 * built from the four digest constants, at the read paths. In the other modes it registers one
 * reply on path patterns of one to six segments. closedLedgerURL builds a URL on a port from
 * kit::freePort.
 */
#include "tests/doubles/ledger/ledger_double.hpp"

#include <fmt/format.h>

#include "tests/kit/binary_process.hpp"

namespace ostrel::tests::doubles {
namespace {

using D = LedgerDouble;

// In fmt, "{{" and "}}" are literal braces. The four manifests come in web, api, worker, batch
// order, matching the digest arguments.
std::string manifests() {
  return fmt::format(
      R"([{{"digest":"{}","registry":"registry.example.com","repository":"web","tag":"1.0","created_at":"2026-01-01T00:00:00Z"}},)"
      R"({{"digest":"{}","registry":"registry.example.com","repository":"api","tag":"2.0","created_at":"2026-01-02T00:00:00Z"}},)"
      R"({{"digest":"{}","registry":"mirror.example.org","repository":"worker","tag":"3.1","created_at":"2026-01-04T00:00:00Z"}},)"
      R"({{"digest":"{}","registry":"registry.example.com","repository":"batch","tag":"0.9","created_at":"2026-01-06T00:00:00Z"}}])",
      D::kWeb, D::kAPI, D::kWorker, D::kBatch);
}

// There is no entry for batch, which makes it the unattested image. Only web carries a type.
std::string attestations() {
  return fmt::format(R"([{{"digest":"{}","type":"slsa"}},{{"digest":"{}"}},{{"digest":"{}"}}])", D::kWeb, D::kAPI,
                     D::kWorker);
}

// There is no scan for web. Batch's entry has no scanner or scan_date, the undated scan, and only
// a high count.
std::string vulnerabilities() {
  return fmt::format(
      R"([{{"digest":"{}","scanner":"trivy","scan_date":"2026-01-03T00:00:00Z","summary":{{"critical":0,"high":5,"medium":2,"low":1}}}},)"
      R"({{"digest":"{}","scan_date":"2026-01-05T00:00:00Z","summary":{{"critical":1,"high":0,"medium":0,"low":4}}}},)"
      R"({{"digest":"{}","summary":{{"high":1}}}}])",
      D::kAPI, D::kWorker, D::kBatch);
}

// Only web and batch have SBOMs.
std::string sboms() { return fmt::format(R"([{{"digest":"{}"}},{{"digest":"{}"}}])", D::kWeb, D::kBatch); }

std::string provenanceDocument() {
  return R"({"attestation":{"signer":"ci"},"sbom":"cyclonedx","deployments":[{"cluster":"eu-1"}]})";
}

std::string attestationList() {
  return fmt::format(
      R"([{{"digest":"att-1","predicate_type":"https://slsa.dev/provenance/v1","subject_digest":"{}",)"
      R"("signer_identity":"ci@example.com","trust_level":"production","created_at":"2026-01-01T12:00:00Z"}}])",
      D::kWeb);
}

// A manifest converted from a public image, an SBOM artifact, an attestation
// of it and the edges between them.
std::string canonicalGraph(std::string_view workloadID) {
  // A non-empty id becomes a member with a trailing comma, inserted as {1} ahead of "nodes". For
  // example, "wl-web" gives "workload_id":"wl-web",. An empty id inserts nothing.
  const std::string workload = workloadID.empty() ? "" : fmt::format(R"("workload_id":"{}",)", workloadID);
  // {0} is reused for the root, the manifest node and both edges, so every node links back to
  // kWeb.
  return fmt::format(
      R"({{"root_digest":"{0}",{1}"nodes":[)"
      R"({{"digest":"{0}","kind":"manifest","signatures":[{{"keyid":"k"}}],"manifest":{{"source":{{"registry":"docker.io",)"
      R"("repository":"library/nginx","tag":"1.27","digest":"sha256:1111","registry_type":"dockerhub"}},"conversion":{{"tool":"ostrel"}}}}}},)"
      R"({{"digest":"sha256:sbom1","kind":"artifact","parents":["{0}"],"artifacts":[{{"type":"SBOM-CycloneDX"}},{{"type":"cve"}}]}},)"
      R"({{"digest":"sha256:att1","kind":"attestation","predicate_type":"slsa","trust_level":"dev"}}],)"
      R"("edges":[{{"from":"{0}","to":"sha256:sbom1","relation":"has-artifact"}},)"
      R"({{"from":"sha256:att1","to":"{0}","relation":"supersedes"}}]}})",
      D::kWeb, workload);
}

void serveFixture(kit::RecordingServer& s) {
  s.replyJson("GET", "/api/v1/manifests", 200, manifests());
  s.replyJson("GET", "/api/v1/attestations", 200, attestations());
  s.replyJson("GET", "/api/v1/vulnerabilities", 200, vulnerabilities());
  s.replyJson("GET", "/api/v1/sboms", 200, sboms());
  s.replyJson("GET", "/api/v1/provenance/{digest}", 200, provenanceDocument());
  s.replyJson("GET", "/v1/attestations", 200, attestationList());
  // The per-digest graph carries no workload id. The per-workload graph at the next line carries
  // kWorkload.
  s.replyJson("GET", "/v1/provenance/graph/{digest}", 200, canonicalGraph(""));
  s.replyJson("GET", "/v1/provenance/workload/{id}", 200, canonicalGraph(D::kWorkload));
  s.replyJson("GET", "/api/v1/export-control", 200,
              fmt::format(R"([{{"digest":"{}","repository":"web","tag":"1.0","classification":{{"level":"CUI"}}}}])",
                          D::kWeb));
  // The deeper federation and audit paths are registered separately from this one.
  s.replyJson("GET", "/api/v1/export-control/{digest}", 200,
              R"({"level":"INTERNAL","assignedBy":"ledger-admin","assignedAt":"2026-01-01T00:00:00Z","reason":"fixture"})");
  s.replyJson("GET", "/api/v1/export-control/{digest}/federation", 200,
              R"([{"peerId":"peer-1","peerName":"Peer One","trustLevel":5,"canAccess":true,"reason":"fixture"}])");
  s.replyJson("GET", "/api/v1/export-control/{digest}/audit", 200,
              R"([{"id":"audit-1","timestamp":"2026-01-01T00:00:00Z","action":"classified","newLevel":"INTERNAL","actor":"a","reason":"r"}])");
}

// `reply` to every path of one to six segments.
void replyEverywhere(kit::RecordingServer& s, const kit::CannedReply& reply) {
  // The pattern grows by one segment per letter: a gives "/{a}", b gives "/{a}/{b}", and f gives
  // six segments. Each step is registered with an empty method.
  std::string pattern;
  for (char name = 'a'; name < 'g'; ++name) {
    pattern += fmt::format("/{{{}}}", name);
    s.reply("", pattern, reply);
  }
}

}  // namespace

LedgerDouble::LedgerDouble(Mode mode) {
  switch (mode) {
    case Mode::fixture:
      serveFixture(server_);
      break;
    case Mode::notFound:
      replyEverywhere(server_, {.status = 404, .body = "not found"});
      break;
    case Mode::serverError:
      replyEverywhere(server_, {.status = 500, .body = "ledger exploded"});
      break;
    case Mode::null:
      // The status is left at CannedReply's default. Only the content type and the JSON null body
      // are set.
      replyEverywhere(server_, {.headers = {{"Content-Type", "application/json"}}, .body = "null"});
      break;
  }
}

// The port is only looked up and is not bound here, so the URL names a port where nothing was
// listening when it was chosen.
std::string closedLedgerURL() { return "http://127.0.0.1:" + std::to_string(kit::freePort()); }

}  // namespace ostrel::tests::doubles
