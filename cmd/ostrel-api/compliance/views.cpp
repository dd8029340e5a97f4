/*
 * Builds the compliance and provenance handlers over references to two services, which must
 * outlive the handlers. The dashboard and image list call their service directly and answer 502
 * LEDGER_ERROR on failure. The four path routes go through pathRead and differ in parameter, codes
 * and how they write the answer. Results are encoded with the ledger codec, with two exceptions:
 * the image page is encoded to text by views::appendJSON and sent raw, and the attestation is
 * already a JSON value.
 */
#include "cmd/ostrel-api/compliance/views.hpp"

#include <string>

#include "cmd/ostrel-api/compliance/envelope.hpp"
#include "cmd/ostrel-api/compliance/path_read.hpp"
#include "ledger/types/codec.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app::compliance {
namespace {

namespace http = platform::http;
using platform::log::escapeControls;

// Writes a record as the result.
constexpr auto resultOf = [](http::ResponseWriter& w, const auto& record) {
  // A generic lambda, shared by the three routes whose answer is a plain record.
  writeResult(w, ledger::types::toJson(record));
};

}  // namespace

http::Handler handleComplianceDashboard(const views::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request& r) {
    auto dashboard = svc.GetDashboard(r.ctx);
    if (!dashboard) {
      platform::log::printf("Compliance dashboard error: {}", escapeControls(dashboard.error().message()));
      writeFailure(w, 502, "LEDGER_ERROR", "Failed to fetch compliance data");
      return;
    }
    // The result's value is itself a handle to the dashboard, hence the second dereference.
    writeResult(w, ledger::types::toJson(**dashboard));
  };
}

http::Handler handleComplianceImages(const views::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request& r) {
    // A missing or non-numeric page gives 1, and "3x" reads as 3. Zero and negative pages reach
    // the service unchanged.
    const std::int64_t page = leadingInteger(r.queryValue("page")).value_or(1);
    // The default is 25, and anything larger is capped: "500" becomes 100. No lower bound is
    // applied here, so "0" or "-5" pass through.
    const std::int64_t perPage = std::min(leadingInteger(r.queryValue("per_page")).value_or(25), MaxPerPage);
    auto images = svc.GetImages(r.ctx, page, perPage, r.queryValue("sort"), r.queryValue("dir"), r.queryValue("search"));
    if (!images) {
      platform::log::printf("Compliance images error: {}", escapeControls(images.error().message()));
      writeFailure(w, 502, "LEDGER_ERROR", "Failed to fetch image compliance data");
      return;
    }
    std::string result;
    // appendJSON adds its text to result, which is then spliced into the envelope without being
    // parsed again.
    views::appendJSON(result, *images);
    writeRawResult(w, result);
  };
}

http::Handler handleGetAttestation(const views::Service& svc) {
  return pathRead({"digest", kMissingDigestCode, kMissingDigest, "Attestation fetch error", "LEDGER_ERROR",
                   "Failed to fetch attestation"},
                  [&svc](const platform::Context& ctx, std::string_view digest) { return svc.GetAttestation(ctx, digest); },
                  [](http::ResponseWriter& w, views::AttestationView& view) {
                    // The view is taken by non-const reference so that its Result can be moved
                    // into the reply. pathRead passes its answer as an lvalue, which allows this.
                    writeDemoResult(w, std::move(view.Result), view.IsDemo);
                  });
}

http::Handler handleGetProvenance(const views::Service& svc) {
  return pathRead({"digest", kMissingDigestCode, kMissingDigest, "Provenance fetch error", "LEDGER_ERROR",
                   "Failed to fetch provenance data"},
                  [&svc](const platform::Context& ctx, std::string_view digest) { return svc.GetProvenance(ctx, digest); }, resultOf);
}

http::Handler handleProvenanceGraph(const provenance::Service& svc) {
  // The provenance-service routes answer PROVENANCE_ERROR instead of LEDGER_ERROR.
  return pathRead({"digest", kMissingDigestCode, kMissingDigest, "Provenance graph error", "PROVENANCE_ERROR",
                   "Failed to build provenance graph"},
                  [&svc](const platform::Context& ctx, std::string_view digest) { return svc.GetGraph(ctx, digest); }, resultOf);
}

http::Handler handleProvenanceWorkload(const provenance::Service& svc) {
  // The only route keyed by "id". An empty id is 400 MISSING_ID instead of the digest message.
  return pathRead({"id", "MISSING_ID", "Workload ID is required", "Provenance workload graph error",
                   "PROVENANCE_ERROR", "Failed to build workload provenance graph"},
                  [&svc](const platform::Context& ctx, std::string_view id) { return svc.GetGraphForWorkload(ctx, id); }, resultOf);
}

}  // namespace ostrel::app::compliance
