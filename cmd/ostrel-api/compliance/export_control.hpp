// The export-control routes under /api/v1, over the App's export-control
// service:
//   GET /export-control/levels              the five levels (public, inline)
//   GET /export-control/images              the ledger's classified images (public)
//   GET /export-control/{digest}            one classification
//   PUT /export-control/{digest}            {"level", "reason"}: set it (body up to 1 MiB)
//   GET /export-control/{digest}/federation the federation peers that may receive it
//   GET /export-control/{digest}/audit      its classification history
// Reads answer isDemo beside the result; an empty digest is 400
// MISSING_DIGEST; a refused change is 400 CLASSIFICATION_ERROR with the
// service's text.
#pragma once

#include "pkg/exportcontrol/service.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::compliance {

platform::http::Handler handleExportControlLevels(const exportcontrol::Service& svc);
platform::http::Handler handleExportControlImages(const exportcontrol::Service& svc);
platform::http::Handler handleGetExportClassification(const exportcontrol::Service& svc);
platform::http::Handler handleSetExportClassification(exportcontrol::Service& svc);
platform::http::Handler handleExportFederation(const exportcontrol::Service& svc);
platform::http::Handler handleExportAudit(const exportcontrol::Service& svc);

}  // namespace ostrel::app::compliance
