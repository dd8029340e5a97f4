/*
 * Runs the report handler against a stub jorvainer in the source tree's tests/doubles/bin, found
 * through the settings PATH. FAKE_REPORT picks how the stub behaves. The stub writes its command
 * line into the file named by FAKE_LOG, which the fixture points into a fresh temporary directory.
 * Each test checks the status, headers and body, plus either that file or a failure's log line.
 */
#include "cmd/ostrel-api/compliance/report.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/ostrel-api/compliance/envelope.hpp"
#include "platform/http/recorder.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::compliance {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

// Requires OSTREL_SOURCE_DIR in the test environment.
std::string doublesBin() { return std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/tests/doubles/bin"; }

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ReportTest : public ::testing::Test {
 protected:
  // POSTs `body` to the handler with the stub first on PATH (or `path`).
  http::ResponseRecorder post(std::string body, std::string path = doublesBin(),
                              platform::Context ctx = platform::Context::background()) {
    // The chosen directory comes first on PATH, so its jorvainer is found before any in /usr/bin
    // or /bin.
    auto h = handleComplianceReport(std::make_shared<platform::settings::Values>(
        platform::settings::Values{{"PATH", path + ":/usr/bin:/bin"}}));
    auto r = http::newRequest("POST", "/api/v1/compliance/report", std::move(body));
    // Lets a case impose a deadline through the request's context.
    r.ctx = ctx;
    http::ResponseRecorder w;
    h(w, r);
    return w;
  }
  std::string fail(const char* code, const std::string& message) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + message + R"("},"success":false})" "\n";
  }

  // Declaration order matters: log_ is built from tmp_ and logEnv_ from log_, and members are
  // initialised in that order.
  tests::kit::TempDir tmp_{"report"};
  std::filesystem::path log_ = tmp_.path() / "args";
  tests::kit::ScopedEnv logEnv_{"FAKE_LOG", log_.string()};
};

// The second case shows that the key "FRAMEWORK" is still read, and that a missing format becomes
// html. The third shows that unknown keys are ignored. The args file checks the exact command line
// built each time.
TEST_F(ReportTest, ReportsAsAttachmentsPerFormat) {
  struct Case {
    const char* body;
    const char *type, *disposition, *report, *args;
  } cases[] = {
      {R"({"framework":"eu-ai-act","format":"json"})", "application/json",
       "attachment; filename=compliance-report-eu-ai-act.json",
       "{\"report\":\"canned\",\"framework\":\"--framework=eu-ai-act\"}\n",
       "jorvainer comply report --framework=eu-ai-act --format=json --no-color\n"},
      {R"({"FRAMEWORK":"hipaa"})", "text/html; charset=utf-8", "attachment; filename=compliance-report-hipaa.html",
       "<html><body>canned report --framework=hipaa</body></html>\n",
       "jorvainer comply report --framework=hipaa --format=html --no-color\n"},
      {R"({"framework":"fedramp","format":"text","other":[1]})", "text/plain; charset=utf-8",
       "attachment; filename=compliance-report-fedramp.txt", "canned report\n--framework=fedramp\n",
       "jorvainer comply report --framework=fedramp --format=text --no-color\n"},
  };
  for (const auto& c : cases) {
    // Removes the args file so each case sees only its own run.
    std::filesystem::remove(log_);
    auto w = post(c.body);
    EXPECT_EQ(w.code(), 200) << c.body << w.body();
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), c.type) << c.body;
    EXPECT_EQ(w.sentHeaders().get("Content-Disposition"), c.disposition) << c.body;
    EXPECT_EQ(w.body(), c.report) << c.body;
    EXPECT_EQ(readFile(log_), c.args) << c.body;
  }
}

// The first batch runs with "/nonexistent" ahead of the system directories, so the stub is never
// found. Each case is still a 400, and no args file appears. That shows every check comes before
// the tool lookup and the run.
TEST_F(ReportTest, BadBodiesInOrderBeforeTheToolIsLookedFor) {
  const std::string invalid = fail("INVALID_JSON", "Could not parse request body");
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"", invalid},
      {"[]", invalid},
      {R"({"framework":1})", invalid},
      {R"({"framework":"hipaa","format":true})", invalid},
      {R"({"framework":")" + std::string(MaxBody, 'x') + R"("})", invalid},
      {"{}", fail("INVALID_FRAMEWORK", "Unsupported framework: ")},
      {R"({"framework":"NIST-800-171"})", fail("INVALID_FRAMEWORK", "Unsupported framework: NIST-800-171")},
      {R"({"framework":"hipaa","format":"pdf"})", fail("INVALID_FORMAT", "Unsupported format: pdf")},
      {R"({"framework":"hipaa","format":"JSON"})", fail("INVALID_FORMAT", "Unsupported format: JSON")},
  };
  for (const auto& c : cases) {
    auto w = post(c.body, "/nonexistent");
    EXPECT_EQ(w.code(), 400) << c.body.substr(0, 60);
    EXPECT_EQ(w.body(), c.want) << c.body.substr(0, 60);
  }
  // No run happened for any case in the batch.
  EXPECT_FALSE(std::filesystem::exists(log_));

  // No jorvainer in the temp directory or the system directories means 503 CLI_NOT_FOUND.
  auto w = post(R"({"framework":"hipaa"})", tmp_.path().string());
  EXPECT_EQ(w.code(), 503);
  EXPECT_EQ(w.body(), fail("CLI_NOT_FOUND",
                           "Jorvainer CLI is not installed or not in PATH. Cannot generate compliance reports."));
}

// "fail" exits with status 2 and writes text to standard error; that text is logged with its
// newline escaped, before the log line's own newline. "sleep" outlasts a 300 ms deadline and is
// killed. "flood" writes past the output cap. In the last two cases the logged standard error is
// empty.
TEST_F(ReportTest, FailedRunsAre500WithTheirReason) {
  struct Case {
    const char* mode;
    std::chrono::milliseconds deadline;
    const char* reason;
    const char* logged;  // in the log line, after the reason
  } cases[] = {
      {"fail", 60s, "exit status 2", ", stderr: jorvainer: cannot report\\n\n"},
      {"sleep", 300ms, "signal: killed", ", stderr: \n"},
      {"flood", 60s, "report output larger than 64 MiB", ", stderr: \n"},
  };
  for (const auto& c : cases) {
    // Both objects are scoped to one loop iteration, so each case sets its own mode and captures
    // only its own log.
    tests::kit::ScopedEnv mode("FAKE_REPORT", c.mode);
    tests::kit::LogCapture log;
    auto w = post(R"({"framework":"pci-dss","format":"text"})", doublesBin(),
                  platform::Context::background().withTimeout(c.deadline));
    EXPECT_EQ(w.code(), 500) << c.mode;
    EXPECT_EQ(w.body(), fail("REPORT_FAILED", std::string("Report generation failed: ") + c.reason)) << c.mode;
    EXPECT_NE(log.text().find(std::string("Compliance report generation failed: ") + c.reason + c.logged),
              std::string::npos)
        << log.text();
  }
}

// The stub writes a warning to standard error but succeeds. The 200 body is standard output alone.
TEST_F(ReportTest, StandardErrorOfASuccessIsDropped) {
  tests::kit::ScopedEnv mode("FAKE_REPORT", "stderr");
  auto w = post(R"({"framework":"iso-42001","format":"json"})");
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body().find("warning"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::app::compliance
