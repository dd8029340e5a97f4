// The compliance and provenance views on the JSON API, under /api/v1:
//   GET /compliance/dashboard       the dashboard (cached 30 s)
//   GET /compliance/images          one page of the image list (sort, dir, search, page, per_page)
//   GET /attestations/{digest}      one image's attestation, isDemo beside the result
//   GET /provenance/{digest}        one image's compliance graph
//   GET /provenance/graph/{digest}  the canonical provenance graph of an image
//   GET /provenance/workload/{id}   the canonical provenance graph of a workload
// Every view answers 200, with demonstration data marked isDemo when the
// ledger cannot answer; an empty path value is 400.
#pragma once

#include "pkg/compliance/service.hpp"
#include "pkg/provenance/service.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::compliance {

namespace views = ::ostrel::compliance;

// Rows per page of the image list at most.
inline constexpr std::int64_t MaxPerPage = 100;

platform::http::Handler handleComplianceDashboard(const views::Service& svc);
platform::http::Handler handleComplianceImages(const views::Service& svc);
platform::http::Handler handleGetAttestation(const views::Service& svc);
platform::http::Handler handleGetProvenance(const views::Service& svc);
platform::http::Handler handleProvenanceGraph(const provenance::Service& svc);
platform::http::Handler handleProvenanceWorkload(const provenance::Service& svc);

}  // namespace ostrel::app::compliance
