/*
 * Tests the compliance and provenance handlers against the ledger double at closedLedgerURL. Each
 * test builds a handler from the fixture's services, runs it through get into a recorder, and
 * checks parts of the JSON reply or the whole body. The successful replies checked here all carry
 * the demo flag isDemo. The tests cover how paging parameters in the image query are normalised,
 * the 400 replies when a path value is empty, and whether isDemo sits inside "result" or beside
 * it.
 */
#include "cmd/ostrel-api/compliance/views.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "tests/doubles/ledger/ledger_double.hpp"

namespace ostrel::app::compliance {
namespace {

namespace http = platform::http;
using tests::doubles::closedLedgerURL;

// Each service gets its own LedgerClient, and every client points at the same double URL.
std::unique_ptr<views::LedgerClient> reader(const std::string& url) {
  return std::make_unique<views::LedgerClient>(views::LedgerSettings{.baseURL = url});
}

// Runs `h` on GET `target` with the path parameter `param` = `value`.
http::ResponseRecorder get(const http::Handler& h, std::string_view target, std::string param = {},
                           std::string value = {}) {
  auto r = http::newRequest("GET", target);
  // With no parameter name, no path parameter is added at all, so EmptyPathValuesAre400 reaches
  // each handler with the value absent.
  if (!param.empty()) r.pathParams.emplace_back(std::move(param), std::move(value));
  http::ResponseRecorder w;
  h(w, r);
  return w;
}

class ViewsTest : public ::testing::Test {
 protected:
  // url_ is declared before the two services, so it is initialised before reader(url_) runs,
  // because members are built in declaration order.
  std::string url_ = closedLedgerURL();
  views::Service compliance_{reader(url_)};
  provenance::Service provenance_{reader(url_)};
};

// The 12 demo images are paged as follows: per_page 500 is capped to 100; "abc" and page 0 fall
// back to 25 and 1; "2xyz" reads as 2 and "%205" as 5, so 12 images at 5 a page give 3 pages; an
// overflowing page and per_page -1 fall back to the defaults; the largest int64 page is kept and
// returns an empty "images" list; the search case narrows the total to 2.
TEST_F(ViewsTest, ImageQueryIsNormalised) {
  auto h = handleComplianceImages(compliance_);
  struct Case {
    const char* query;
    const char* want;  // the page members of the reply
  } cases[] = {
      {"", R"("total":12,"page":1,"perPage":25,"totalPages":1,"isDemo":true)"},
      {"?per_page=500", R"("page":1,"perPage":100,"totalPages":1)"},
      {"?per_page=abc&page=0", R"("page":1,"perPage":25,"totalPages":1)"},
      {"?page=2xyz&per_page=%205", R"("page":2,"perPage":5,"totalPages":3)"},
      {"?page=99999999999999999999&per_page=-1", R"("page":1,"perPage":25)"},
      {"?page=9223372036854775807&per_page=100", R"({"images":[],"total":12,"page":9223372036854775807,"perPage":100)"},
      {"?search=NGINX&sort=score&dir=desc&search=alpine", R"("total":2,"page":1,"perPage":25,"totalPages":1)"},
  };
  for (const auto& c : cases) {
    auto w = get(h, std::string("/api/v1/compliance/images") + c.query);
    EXPECT_EQ(w.code(), 200) << c.query;
    EXPECT_NE(w.body().find(c.want), std::string::npos) << c.query << "\n" << w.body();
    // Every reply, whatever its paging, must close "result" and end with "success":true and a
    // newline.
    EXPECT_TRUE(w.body().ends_with("},\"success\":true}\n")) << c.query;
  }
}

// Every route answers 400 with a fixed body. The three digest routes share MISSING_DIGEST, and the
// workload route uses MISSING_ID.
TEST_F(ViewsTest, EmptyPathValuesAre400) {
  struct Case {
    http::Handler h;
    const char* body;
  } cases[] = {
      {handleGetAttestation(compliance_), R"({"error":{"code":"MISSING_DIGEST","message":"Image digest is required"},"success":false})"},
      {handleGetProvenance(compliance_), R"({"error":{"code":"MISSING_DIGEST","message":"Image digest is required"},"success":false})"},
      {handleProvenanceGraph(provenance_), R"({"error":{"code":"MISSING_DIGEST","message":"Image digest is required"},"success":false})"},
      {handleProvenanceWorkload(provenance_), R"({"error":{"code":"MISSING_ID","message":"Workload ID is required"},"success":false})"},
  };
  for (const auto& c : cases) {
    auto w = get(c.h, "/x");
    EXPECT_EQ(w.code(), 400);
    EXPECT_EQ(w.body(), std::string(c.body) + "\n");
  }
}

// Dashboard, provenance and workload replies put isDemo last inside "result". The attestation
// reply puts it at the top level, before "result".
TEST_F(ViewsTest, DemoFlagsInsideOrBesideTheResult) {
  auto dash = get(handleComplianceDashboard(compliance_), "/api/v1/compliance/dashboard");
  EXPECT_TRUE(dash.body().starts_with(R"({"result":{"totalImages":47,)")) << dash.body();
  EXPECT_TRUE(dash.body().ends_with(R"("isDemo":true},"success":true})" "\n"));

  auto att = get(handleGetAttestation(compliance_), "/x", "digest", "sha256:ab");
  EXPECT_TRUE(att.body().starts_with(R"({"isDemo":true,"result":{"digest":"sha256:ab","expires_at":)")) << att.body();

  auto star = get(handleGetProvenance(compliance_), "/x", "digest", "sha256:ab");
  EXPECT_TRUE(star.body().ends_with(R"("isDemo":true},"success":true})" "\n"));

  auto graph = get(handleProvenanceGraph(provenance_), "/x", "digest", "sha256:ab");
  // Node ids are built from the input: digest "sha256:ab" becomes "src-sha256:ab", and workload
  // "wl-1" becomes "workload-wl-1".
  EXPECT_TRUE(graph.body().starts_with(R"({"result":{"nodes":[{"id":"src-sha256:ab",)")) << graph.body();
  auto wl = get(handleProvenanceWorkload(provenance_), "/x", "id", "wl-1");
  EXPECT_TRUE(wl.body().starts_with(R"({"result":{"nodes":[{"id":"workload-wl-1",)")) << wl.body();
  EXPECT_TRUE(wl.body().ends_with(R"("isDemo":true},"success":true})" "\n"));
}

}  // namespace
}  // namespace ostrel::app::compliance
