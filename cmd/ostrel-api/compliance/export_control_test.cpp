/*
 * Drives the export-control handlers over a service pointed at a ledger double. The double's mode
 * decides whether the ledger answers, fails with a server error, returns nulls or reports not
 * found. The fixture builds a service from one LEDGER_URL setting and calls a handler with the
 * digest injected as a path parameter. It also formats the exact failure envelope. The tests then
 * check the status, whole or partial bodies, and the log.
 */
#include "cmd/ostrel-api/compliance/export_control.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "tests/doubles/ledger/ledger_double.hpp"
#include "tests/kit/log_capture.hpp"

namespace ostrel::app::compliance {
namespace {

namespace http = platform::http;
using tests::doubles::LedgerDouble;

class ExportControlRoutes : public ::testing::Test {
 protected:
  std::unique_ptr<exportcontrol::Service> over(const std::string& url) {
    return exportcontrol::NewService(
        std::make_shared<platform::settings::Values>(platform::settings::Values{{"LEDGER_URL", url}}));
  }
  http::ResponseRecorder call(const http::Handler& h, std::string method, std::string digest, std::string body = {}) {
    // The request path is fixed and ignored. The handlers read the digest only through pathParams.
    auto r = http::newRequest(std::move(method), "/api/v1/export-control/x", std::move(body));
    r.pathParams.emplace_back("digest", std::move(digest));
    http::ResponseRecorder w;
    h(w, r);
    return w;
  }
  std::string fail(const char* code, const std::string& message) {
    // The message is inserted without JSON escaping, so the result matches only messages that need
    // none.
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + message + R"("},"success":false})" "\n";
  }
};

TEST_F(ExportControlRoutes, SetThenReadWithTheLedgerDown) {
  // Even with the ledger failing, a classification set through the service reads back with isDemo
  // false. A digest never set falls back to "system-default" data with isDemo true.
  LedgerDouble ledger(LedgerDouble::Mode::serverError);
  auto svc = over(ledger.url());
  // The body names a different digest, yet the classification is stored under the path digest.
  // That is why "sha256:elsewhere" later reads as the demo default.
  auto put = call(handleSetExportClassification(*svc), "PUT", "sha256:itar",
                  R"({"level":"ITAR","digest":"sha256:elsewhere"})");
  EXPECT_EQ(put.code(), 200);
  EXPECT_EQ(put.body(), "{\"message\":\"Classification set to ITAR\",\"success\":true}\n");

  auto got = call(handleGetExportClassification(*svc), "GET", "sha256:itar");
  EXPECT_EQ(got.code(), 200);
  // assignedBy is "api-user" and reason is empty, because this PUT sent no reason.
  EXPECT_TRUE(got.body().starts_with(R"({"isDemo":false,"result":{"level":"ITAR","assignedBy":"api-user",)")) << got.body();
  EXPECT_TRUE(got.body().ends_with(R"("reason":""},"success":true})" "\n")) << got.body();
  auto elsewhere = call(handleGetExportClassification(*svc), "GET", "sha256:elsewhere");
  EXPECT_NE(elsewhere.body().find(R"("assignedBy":"system-default")"), std::string::npos);
  EXPECT_NE(elsewhere.body().find(R"({"isDemo":true,)"), std::string::npos);

  http::ResponseRecorder images;
  auto r = http::newRequest("GET", "/api/v1/export-control/images");
  handleExportControlImages(*svc)(images, r);
  EXPECT_TRUE(images.body().starts_with(R"({"isDemo":true,"result":[{"digest":"sha256:a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6",)"));
  // The image list comes from demo data and does not include the classification just set.
  EXPECT_EQ(images.body().find("sha256:itar"), std::string::npos);

  auto federation = call(handleExportFederation(*svc), "GET", "sha256:itar");
  EXPECT_NE(federation.body().find(R"({"peerId":"peer-contractor-1",)"), std::string::npos);
  auto audit = call(handleExportAudit(*svc), "GET", "sha256:itar");
  EXPECT_NE(audit.body().find(R"("id":"audit-sha256:itar-001")"), std::string::npos) << audit.body();
}

// In the default mode the ledger's classification is passed through unchanged. In null mode,
// federation and audit results encode as JSON null, not as empty arrays, and isDemo is still
// false.
TEST_F(ExportControlRoutes, LedgerAnswersAndNullLists) {
  LedgerDouble ledger;
  auto svc = over(ledger.url());
  auto got = call(handleGetExportClassification(*svc), "GET", "sha256:x");
  EXPECT_EQ(got.body(), R"({"isDemo":false,"result":{"level":"INTERNAL","assignedBy":"ledger-admin",)"
                        R"("assignedAt":"2026-01-01T00:00:00Z","reason":"fixture"},"success":true})" "\n");

  LedgerDouble nulls(LedgerDouble::Mode::null);
  auto nullSvc = over(nulls.url());
  for (const auto& h : {handleExportFederation(*nullSvc), handleExportAudit(*nullSvc)}) {
    EXPECT_EQ(call(h, "GET", "sha256:x").body(), "{\"isDemo\":false,\"result\":null,\"success\":true}\n");
  }
}

// Against a not-found ledger, checks run in this order: digest, then body shape and types, then
// the service's level check. Levels are case-sensitive, so "public" is refused. A missing level
// reaches the service as empty text.
TEST_F(ExportControlRoutes, RefusalsAndBadBodies) {
  LedgerDouble ledger(LedgerDouble::Mode::notFound);
  auto svc = over(ledger.url());
  auto set = handleSetExportClassification(*svc);
  struct Case {
    std::string digest, body;
    int status;
    std::string want;
  } cases[] = {
      {"", R"({"level":"ITAR"})", 400, fail("MISSING_DIGEST", "Image digest is required")},
      {"d", "", 400, fail("INVALID_JSON", "Could not parse request body")},
      {"d", "[1]", 400, fail("INVALID_JSON", "Could not parse request body")},
      {"d", R"({"level":5})", 400, fail("INVALID_JSON", "Could not parse request body")},
      {"d", R"({"level":"public"})", 400, fail("CLASSIFICATION_ERROR", "invalid classification level: public")},
      {"d", R"({"reason":"none"})", 400, fail("CLASSIFICATION_ERROR", "invalid classification level: ")},
  };
  for (const auto& c : cases) {
    auto w = call(set, "PUT", c.digest, c.body);
    EXPECT_EQ(w.code(), c.status) << c.body;
    EXPECT_EQ(w.body(), c.want) << c.body;
  }
  // Each digest read refuses an empty digest in pathRead, before the service is called.
  for (const auto& h : {handleGetExportClassification(*svc), handleExportFederation(*svc), handleExportAudit(*svc)}) {
    auto w = call(h, "GET", "");
    EXPECT_EQ(w.code(), 400);
    EXPECT_EQ(w.body(), fail("MISSING_DIGEST", "Image digest is required"));
  }
}

// Newlines in both the path digest and the refused level must appear in the log as a backslash and
// n. The check for "\ny" shows that no raw newline got through.
TEST_F(ExportControlRoutes, RefusalLogLineEscapesItsValues) {
  LedgerDouble ledger(LedgerDouble::Mode::notFound);
  auto svc = over(ledger.url());
  tests::kit::LogCapture log;
  auto w = call(handleSetExportClassification(*svc), "PUT", "sha256:a\nb", R"({"level":"x\ny"})");
  EXPECT_EQ(w.code(), 400);
  EXPECT_EQ(log.text().find("\ny"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("Export set classification error for sha256:a\\nb: invalid classification level: x\\ny\n"),
            std::string::npos)
      << log.text();
}

TEST(ExportControlLevels, FiveRowsInOrder) {
  // No LEDGER_URL is set, because the level list needs no ledger. Only the two ends are checked:
  // PUBLIC first, and a row of severity 4 last.
  auto svc = exportcontrol::NewService(std::make_shared<platform::settings::Values>());
  http::ResponseRecorder w;
  auto r = http::newRequest("GET", "/api/v1/export-control/levels");
  handleExportControlLevels(*svc)(w, r);
  EXPECT_TRUE(w.body().starts_with(R"({"result":[{"level":"PUBLIC","label":"Public",)"));
  EXPECT_TRUE(w.body().ends_with(R"("color":"#ef4444","severity":4}],"success":true})" "\n"));
}

}  // namespace
}  // namespace ostrel::app::compliance
