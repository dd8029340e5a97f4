// The frame's own services seen from outside: the five service documents
// against their golden files, the workspace routes with their files on disk
// across a restart, the audit log and the usage summary.
//
// OSTREL_UPDATE_GOLDEN=1 rewrites the golden files from the running binary.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/json/json.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::fetch;

// Header set carrying API key k1, which start adds to JORV_API_KEYS and maps to workspace team-a.
const std::vector<std::pair<std::string, std::string>> kKey = {{"X-API-Key", "k1"}};

// Reads the whole file in binary mode; a missing file gives an empty string, which then fails the
// golden comparison.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the text value of every `"<key>":"..."` member by "<masked>".
std::string maskTextMember(std::string body, std::string_view key) {
  const std::string open = "\"" + std::string(key) + "\":\"";
  // Each search resumes one past the previous key, so a replaced value is never searched again;
  // e.g. {"time":"abc"} becomes {"time":"<masked>"}.
  for (auto at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
    const auto begin = at + open.size();
    const auto end = body.find('"', begin);
    // An unterminated value ends the loop and leaves the rest of the body as it is.
    if (end == std::string::npos) break;
    body.replace(begin, end - begin, "<masked>");
  }
  return body;
}

// Each test gets its own directory named by process id and test name, cleared before use and
// removed afterwards, holding the metrics database and, where used, the workspace files.
class FrameServices : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("frame-services-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The process object is dropped before its directory, which holds the metrics database it was
    // given, is removed.
    proc_.reset();
    fs::remove_all(dir_);
  }

  // May be called again after stop on the same fixture: the restart test reuses dir_, so files
  // written by the first run are seen by the second, on a newly chosen port.
  void start(std::vector<std::pair<std::string, std::string>> env) {
    env.emplace_back("JORV_API_KEYS", "k1");
    env.emplace_back("JORV_WORKSPACE_MAP", "k1:team-a:Team A");
    env.emplace_back("JORV_METRICS_DB", (dir_ / "metrics.db").string());
    port_ = kit::freePort();
    proc_ = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = std::move(env)});
    ASSERT_FALSE(proc_->start());
    ASSERT_FALSE(proc_->waitForPort(port_)) << proc_->stderrText();
  }
  void stop() {
    proc_->signal(SIGTERM);
    // A clean shutdown must end with exit status 0 within twenty seconds.
    EXPECT_EQ(proc_->waitExit(20s), 0);
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  fs::path dir_;
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(FrameServices, DocumentsMatchTheirGoldenFiles) {
  start({});
  struct Case {
    const char* golden;
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* contentType;
  };
  // The info and AI integration documents are served as text/plain even though their golden files
  // hold JSON.
  const Case cases[] = {
      {"root.json", "/", {}, "application/json"},
      {"root_accept_json.json", "/", {{"Accept", "application/json"}}, "application/json"},
      {"root.html", "/", {{"Accept", "text/html,application/xhtml+xml;q=0.9,*/*;q=0.8"}}, "text/html; charset=utf-8"},
      {"health.json", "/health", {}, "application/json"},
      {"version.json", "/version", {}, "application/json"},
      {"info.json", "/api/v1/info", {}, "text/plain; charset=utf-8"},
      {"ai_integration.json", "/api/v1/ai-integration", kKey, "text/plain; charset=utf-8"},
  };
  // Golden files live in the source tree, located by the OSTREL_SOURCE_DIR environment variable.
  const fs::path goldenDir = fs::path(std::getenv("OSTREL_SOURCE_DIR")) / "tests/e2e/frame_services_golden";
  // Only presence is checked, so any value, even "0", switches on update mode.
  const bool update = std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : cases) {
    auto r = fetch(url(c.path), {.headers = c.headers});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers.get("Content-Type"), c.contentType) << c.path;
    // The time member changes per request, so it is masked before both writing and comparing; the
    // golden files hold "<masked>".
    const std::string body = maskTextMember(r.body, "time");
    // In update mode the file is written first, so the comparison that follows reads back the same
    // body and passes.
    if (update) std::ofstream(goldenDir / c.golden, std::ios::binary) << body;
    EXPECT_EQ(body, readFile(goldenDir / c.golden)) << c.golden;
  }

  // The health time is taken at each request, in UTC with its fraction.
  auto first = platform::json::decodeBody(fetch(url("/health")).body);
  // A short pause so that two fractional timestamps cannot be equal.
  std::this_thread::sleep_for(2ms);
  auto second = platform::json::decodeBody(fetch(url("/health")).body);
  ASSERT_TRUE(first && second);
  const std::string t1 = (*first)["time"], t2 = (*second)["time"];
  EXPECT_NE(t1, t2);
  // A trailing 'Z' marks the time as UTC.
  EXPECT_EQ(t1.back(), 'Z');
  EXPECT_EQ(t2.back(), 'Z');

  // The AI integration document needs a key; the service information does not.
  EXPECT_EQ(fetch(url("/api/v1/ai-integration")).status, 401);
}

TEST_F(FrameServices, RenameSurvivesRestartAndIsAudited) {
  // The workspace directory lies under dir_, so it survives the stop and is handed to the second
  // start.
  const fs::path wsDir = dir_ / "data" / "workspaces";
  start({{"JORV_WORKSPACE_DIR", wsDir.string()}});

  auto get = fetch(url("/api/v1/workspace"), {.headers = kKey});
  ASSERT_EQ(get.status, 200) << get.body;
  auto before = platform::json::decodeBody(get.body);
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["result"]["name"], "Team A");
  // Kept to prove that neither the rename nor the restart changes the creation time.
  const std::string createdAt = (*before)["result"]["created_at"];

  auto put = fetch(url("/api/v1/workspace/settings"),
                   {.method = "PUT", .headers = kKey, .body = R"({"name":"Renamed <team>"})"});
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(put.body, R"({"result":{"id":"team-a","name":"Renamed \u003cteam\u003e","created_at":")" + createdAt +
                          R"("},"success":true})"
                          "\n");

  // A truncated body is refused with 400 and creates no audit event; the count below stays 1.
  auto bad = fetch(url("/api/v1/workspace/settings"), {.method = "PUT", .headers = kKey, .body = "{\"name\":"});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\":{\"code\":\"INVALID_BODY\",\"message\":\"Invalid JSON body\"}}\n");

  // The non-numeric limit "abc" falls back to the default of 100 instead of failing the request.
  auto events = fetch(url("/api/v1/audit/events?action=workspace.settings&limit=abc"), {.headers = kKey});
  EXPECT_EQ(events.status, 200);
  EXPECT_EQ(events.headers.get("Content-Type"), "application/json");
  auto ev = platform::json::decodeBody(events.body);
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["count"], 1);
  EXPECT_EQ((*ev)["limit"], 100);
  const auto& e = (*ev)["events"][0];
  EXPECT_EQ(e["id"], 1);
  EXPECT_EQ(e["action"], "workspace.settings");
  EXPECT_EQ(e["outcome"], "success");
  EXPECT_EQ(e["actorId"], "team-a");
  EXPECT_EQ(e["actorIp"], "127.0.0.1");
  EXPECT_EQ(e["resourceType"], "workspace");
  EXPECT_EQ(e["resourceId"], "team-a");
  EXPECT_EQ(e["detail"], "workspace settings updated");
  EXPECT_FALSE(e.contains("metadata"));
  // Each audit event is also written to stderr as a single line.
  EXPECT_TRUE(proc_->waitForStderr(
      "[audit] seq=1 action=workspace.settings outcome=success actor=team-a ip=127.0.0.1 resource=workspace/team-a "
      "detail=\"workspace settings updated\""));

  auto stats = fetch(url("/api/v1/audit/stats"), {.headers = kKey});
  EXPECT_EQ(stats.body,
            "{\"totalEvents\":1,\"bufferedEvents\":1,\"byAction\":{\"workspace.settings\":1},"
            "\"byOutcome\":{\"success\":1}}\n");

  // The file on disk is indented with two spaces, uses the same escaping and has no trailing
  // newline.
  EXPECT_EQ(readFile(wsDir / "team-a.json"), "{\n  \"id\": \"team-a\",\n  \"name\": \"Renamed \\u003cteam\\u003e\",\n"
                                             "  \"created_at\": \"" + createdAt + "\"\n}");
  stop();

  start({{"JORV_WORKSPACE_DIR", wsDir.string()}});
  auto after = platform::json::decodeBody(fetch(url("/api/v1/workspace"), {.headers = kKey}).body);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["result"]["name"], "Renamed <team>");
  EXPECT_EQ((*after)["result"]["created_at"], createdAt);
  // The first member carries the workspace's current name.
  EXPECT_EQ((*after)["result"]["members"][0]["name"], "Renamed <team>");
  EXPECT_EQ((*after)["result"]["manifests_count"], 0);

  // The audit log starts empty at every start.
  auto fresh = platform::json::decodeBody(fetch(url("/api/v1/audit/events"), {.headers = kKey}).body);
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["count"], 0);
  stop();
}

TEST_F(FrameServices, WorkspaceRoutesWithoutDirectoryAndUsageSummary) {
  start({});
  // Without JORV_WORKSPACE_DIR the manifests route still answers, with an empty list.
  auto manifests = fetch(url("/api/v1/workspace/manifests"), {.headers = kKey});
  EXPECT_EQ(manifests.status, 200);
  EXPECT_EQ(manifests.body, "{\"manifests\":[],\"success\":true}\n");

  auto usage = fetch(url("/api/v1/metering/stats"), {.headers = kKey});
  EXPECT_EQ(usage.status, 200);
  EXPECT_EQ(usage.headers.get("Content-Type"), "application/json");
  auto u = platform::json::decodeBody(usage.body);
  ASSERT_TRUE(u);
  // Today's date from the system clock, formatted as zero-padded YYYY-MM-DD to match the summary's
  // date member.
  const auto today = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                static_cast<unsigned>(today.day()));
  // The date is masked so the rest of the body can be compared exactly, then checked on its own
  // against today.
  EXPECT_EQ(maskTextMember(usage.body, "date"),
            "{\"active_keys\":0,\"date\":\"<masked>\",\"total_conversions\":0,\"total_deploys\":0}\n");
  EXPECT_EQ((*u)["date"], date);
  // The usage summary needs a key: without one it is 401.
  EXPECT_EQ(fetch(url("/api/v1/metering/stats")).status, 401);
}

}  // namespace
}  // namespace ostrel::tests
