#include "cmd/ostrel-api/compliance/views.hpp"

#include <string>

#include "cmd/ostrel-api/compliance/envelope.hpp"
#include "ledger/types/codec.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app::compliance {
namespace {

namespace http = platform::http;
using platform::log::escapeControls;

constexpr std::string_view kMissingDigest = "Image digest is required";

// The 502 of a view whose service reported an error, logged with its subject.
void writeViewError(http::ResponseWriter& w, std::string_view logLine, std::string_view subject,
                    const platform::Error& err, std::string_view code, std::string_view message) {
  platform::log::printf("{} for {}: {}", logLine, escapeControls(subject), escapeControls(err.message()));
  writeFailure(w, 502, code, message);
}

}  // namespace

http::Handler handleComplianceDashboard(const views::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request&) {
    auto dashboard = svc.GetDashboard();
    if (!dashboard) {
      platform::log::printf("Compliance dashboard error: {}", escapeControls(dashboard.error().message()));
      writeFailure(w, 502, "LEDGER_ERROR", "Failed to fetch compliance data");
      return;
    }
    writeResult(w, ledger::types::toJson(**dashboard));
  };
}

http::Handler handleComplianceImages(const views::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request& r) {
    const std::int64_t page = leadingInteger(r.queryValue("page")).value_or(1);
    const std::int64_t perPage = std::min(leadingInteger(r.queryValue("per_page")).value_or(25), MaxPerPage);
    auto images = svc.GetImages(page, perPage, r.queryValue("sort"), r.queryValue("dir"), r.queryValue("search"));
    if (!images) {
      platform::log::printf("Compliance images error: {}", escapeControls(images.error().message()));
      writeFailure(w, 502, "LEDGER_ERROR", "Failed to fetch image compliance data");
      return;
    }
    writeResult(w, views::toJson(*images));
  };
}

http::Handler handleGetAttestation(const views::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request& r) {
    const std::string_view digest = r.pathValue("digest");
    if (digest.empty()) return writeFailure(w, 400, "MISSING_DIGEST", kMissingDigest);
    auto view = svc.GetAttestation(digest);
    if (!view) {
      return writeViewError(w, "Attestation fetch error", digest, view.error(), "LEDGER_ERROR",
                            "Failed to fetch attestation");
    }
    writeDemoResult(w, std::move(view->Result), view->IsDemo);
  };
}

http::Handler handleGetProvenance(const views::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request& r) {
    const std::string_view digest = r.pathValue("digest");
    if (digest.empty()) return writeFailure(w, 400, "MISSING_DIGEST", kMissingDigest);
    auto graph = svc.GetProvenance(digest);
    if (!graph) {
      return writeViewError(w, "Provenance fetch error", digest, graph.error(), "LEDGER_ERROR",
                            "Failed to fetch provenance data");
    }
    writeResult(w, ledger::types::toJson(*graph));
  };
}

http::Handler handleProvenanceGraph(const provenance::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request& r) {
    const std::string_view digest = r.pathValue("digest");
    if (digest.empty()) return writeFailure(w, 400, "MISSING_DIGEST", kMissingDigest);
    auto graph = svc.GetGraph(digest);
    if (!graph) {
      return writeViewError(w, "Provenance graph error", digest, graph.error(), "PROVENANCE_ERROR",
                            "Failed to build provenance graph");
    }
    writeResult(w, ledger::types::toJson(*graph));
  };
}

http::Handler handleProvenanceWorkload(const provenance::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request& r) {
    const std::string_view id = r.pathValue("id");
    if (id.empty()) return writeFailure(w, 400, "MISSING_ID", "Workload ID is required");
    auto graph = svc.GetGraphForWorkload(id);
    if (!graph) {
      return writeViewError(w, "Provenance workload graph error", id, graph.error(), "PROVENANCE_ERROR",
                            "Failed to build workload provenance graph");
    }
    writeResult(w, ledger::types::toJson(*graph));
  };
}

}  // namespace ostrel::app::compliance
