/*
 * Tests the vibe executor against a jorvainer executable from tests/doubles/vibe-bin, which the
 * fixture puts first on PATH. That executable's command lines come back through the log file in
 * fake_, and files written with answer() steer what it replies. Each test builds an executor with
 * executor(), runs Execute on a session and an action, and checks the result text, the workload id
 * and the logged command. Most tests also check that no jorv-vibe-* directory is left under
 * TMPDIR. The suffix generator handed to the executor returns a prefix of one fixed string, so
 * generated names can be predicted.
 */
#include "cmd/ostrel-api/agents/vibe_executor.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pkg/vibe/plan_param.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "platform/json/json.hpp"
#include "tests/kit/recording_server.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::agents {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace kit = tests::kit;
using vibe::Action;
using vibe::ActionKind;

// The generic message that a deploy failure carries when the tool run itself fails, as the "fail"
// case of DeployAnswersOfTheTool expects.
const std::string kFailed = "An internal error occurred. Please try again.";

class VibeExecutorTest : public ::testing::Test {
 protected:
  // TMPDIR points at tmp_/tmp, so that directory must exist before any executor creates its
  // jorv-vibe-* working directory there.
  void SetUp() override { fs::create_directories(tmp_ / "tmp"); }

  // An executor whose export control enforces when `enforce`.
  ostrelVibeExecutor executor(bool enforce = false) {
    // These settings are a map handed to the service, not the process environment; LEDGER_URL
    // names the recording server.
    auto values = std::map<std::string, std::string, std::less<>>{{"LEDGER_URL", ledger_.url()}};
    // With "on", export control refuses an unclassified base, which is what the last part of
    // DeployRefusals relies on.
    if (enforce) values.emplace("JORV_EXPORT_CONTROL_ENFORCE", "on");
    // Each call replaces exportControl_ with a service built from the new settings.
    exportControl_ = exportcontrol::NewService(std::make_shared<platform::settings::Values>(std::move(values)));
    // The generator returns the first n characters of one fixed string: n = 5 gives "r2d2x" in
    // "postgresql-r2d2x", and n = 8 gives "r2d2x9k4" in "workload-r2d2x9k4".
    return ostrelVibeExecutor(runner_, *exportControl_, ostrel::express::Hosting{"apps.test", ".svc.test"},
                              [](std::size_t n) { return std::string("r2d2x9k4").substr(0, n); });
  }
  // A session with the fixed id "vibe-1". An empty workload means nothing is deployed, and then
  // observe and manage answer without running the tool.
  static vibe::Session session(std::string goal = "a postgres database", std::string workload = "") {
    vibe::Session s;
    s.id = "vibe-1";
    s.goal = std::move(goal);
    s.workloadID = std::move(workload);
    return s;
  }
  static Action action(ActionKind kind, std::vector<std::pair<std::string, vibe::Param>> params = {}) {
    // Every action carries "the summary", which a noop action returns as its result.
    Action a{.kind = kind, .summary = "the summary"};
    for (auto& [k, v] : params) a.params.emplace(k, std::move(v));
    return a;
  }
  static vibe::Param plan(std::string_view intent) {
    // Runs intent analysis on the text, so plan("postgres") gives the PostgreSQL plan with base
    // jorv-runtime-minimal that the deploy tests expect.
    return std::make_shared<const ostrel::express::ExpressPlan>(ostrel::express::AnalyzeIntent(intent, {}));
  }
  // A plan parameter as an edit delivers it.
  static vibe::Param editedPlan(std::string_view planJson) {
    // Wrapping the JSON as {"plan": ...} and decoding it through paramsFromJson gives the
    // JSON-valued parameter that an edit turn delivers, not a ready ExpressPlan.
    return vibe::paramsFromJson(*json::decodeBody(R"({"plan":)" + std::string(planJson) + "}"))->at("plan");
  }
  void answer(std::string_view file, std::string_view content) { fake_.write(file, content); }
  // Every command line the tool ran, one per line; the tests expect "" when nothing ran.
  std::string log() { return fake_.read("log"); }
  // The jorv-vibe-* directories left in the temporary directory.
  std::size_t leftovers() {
    std::size_t n = 0;
    // The bool adds 0 or 1, so n counts only the entries whose name starts with jorv-vibe-.
    for (const auto& e : fs::directory_iterator(tmp_ / "tmp")) n += e.path().filename().string().starts_with("jorv-vibe-");
    return n;
  }

  // Members initialise in declaration order, so fake_ and tmp_ exist before the ScopedEnv members
  // below read their paths.
  kit::TempDir fake_{"vibe-fake"};
  kit::TempDir tmp_{"vibe-tmp"};
  // Needs OSTREL_SOURCE_DIR and PATH in the environment; the tool is looked up in vibe-bin first
  // and then in the usual PATH.
  kit::ScopedEnv path_{"PATH", std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/tests/doubles/vibe-bin:" +
                                   std::getenv("PATH")};
  kit::ScopedEnv fakeDir_{"FAKE_DIR", fake_.path().string()};
  kit::ScopedEnv tmpdir_{"TMPDIR", (tmp_ / "tmp").string()};
  kit::RecordingServer ledger_;
  workloads::CliRunner runner_{std::chrono::seconds(10)};
  std::unique_ptr<exportcontrol::Service> exportControl_;
};

// The design, scaffold and build stages only report text. They use a plan-specific wording when
// the action carries a plan and a short one without; noop echoes the summary. None of them runs
// the tool or yields a workload id.
TEST_F(VibeExecutorTest, NarratedStagesRunNothing) {
  auto exec = executor();
  struct Case {
    ActionKind kind;
    bool withPlan;
    std::string result;
  };
  for (const Case& c : std::vector<Case>{
           {ActionKind::designPlan, true, "Design locked: PostgreSQL (Small)"},
           {ActionKind::designPlan, false, "Design locked."},
           {ActionKind::scaffoldManifest, true, "Manifest scaffolded for PostgreSQL on base jorv-runtime-minimal"},
           {ActionKind::scaffoldManifest, false, "Manifest scaffolded."},
           {ActionKind::buildImage, true,
            "Using curated, source-available base for PostgreSQL (per-session TessaryForge build is the next slice)"},
           {ActionKind::buildImage, false, "Using curated base."},
           {ActionKind::noop, true, "the summary"}}) {
    Action a = c.withPlan ? action(c.kind, {{"plan", plan("postgres")}}) : action(c.kind);
    auto r = exec.Execute(session(), a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, c.result);
    EXPECT_EQ(r->workloadID, "");
  }
  // One check after the loop covers every case, because the log builds up across them.
  EXPECT_EQ(log(), "");
}

// Deploying the postgres plan runs exactly one jorvainer deploy, with the generated name,
// --skip-preflight, the base and an env file inside a jorv-vibe-* directory under TMPDIR.
TEST_F(VibeExecutorTest, DeployRunsTheToolWithNameBaseAndAPrivateEnvFile) {
  auto exec = executor();
  auto r = exec.Execute(session(), action(ActionKind::deployWorkload, {{"plan", plan("postgres")}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->result, "Deployed postgresql-r2d2x (running)");
  EXPECT_EQ(r->workloadID, "postgresql-r2d2x");
  // env-path and env-file record what the tool saw of the env file it was given. The file itself
  // is gone by the time Execute returns, as leftovers() confirms.
  const std::string envPath = std::string(platform::strfmt::trimSpace(fake_.read("env-path")));
  EXPECT_EQ(log(), "jorvainer deploy --name postgresql-r2d2x --skip-preflight jorv-runtime-minimal --env-file " +
                       envPath + "\n");
  EXPECT_TRUE(envPath.starts_with((tmp_ / "tmp" / "jorv-vibe-").string())) << envPath;
  EXPECT_TRUE(envPath.ends_with("/env"));
  EXPECT_EQ(fake_.read("env-file"), "POSTGRES_DB=main\nPOSTGRES_USER=app\n");  // the masked password stays out
  struct stat st {};
  ASSERT_EQ(::stat((fake_ / "env-file").c_str(), &st), 0);
  // Only the owner may read and write the env file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(leftovers(), 0u);
}

// Where the deploy name and base come from: the goal when the action has no usable plan, otherwise
// the edited plan.
TEST_F(VibeExecutorTest, DeployNamesAndPlans) {
  auto exec = executor();
  struct Case {
    std::string name;
    vibe::Session s;
    Action a;
    std::string args;
  };
  // A plan given as a string is no plan, so the goal's static-site plan is used. "My  App" becomes
  // "my--app": each blank turns into a dash and the name is lower-cased. Version "Node 20" picks
  // base jorv-runtime-node-20. A name that cannot become a workload name falls back to "workload-"
  // with an eight-character suffix, and an envVars entry with only a key does not stop the deploy.
  const std::vector<Case> cases = {
      {"plan from the goal", session("a static portfolio"), action(ActionKind::deployWorkload),
       "deploy --name static-site-r2d2x --skip-preflight jorv-runtime-web"},
      {"no plan in the edit", session("a static portfolio"),
       action(ActionKind::deployWorkload, {{"plan", editedPlan(R"("x")")}}),
       "deploy --name static-site-r2d2x --skip-preflight jorv-runtime-web"},
      {"edited plan, blanks and case", session(),
       action(ActionKind::deployWorkload, {{"plan", editedPlan(R"({"name":"My  App","version":"Node 20"})")}}),
       "deploy --name my--app-r2d2x --skip-preflight jorv-runtime-node-20"},
      {"edited plan, invalid name", session(),
       action(ActionKind::deployWorkload, {{"plan", editedPlan(R"({"name":"Über/App","envVars":[{"key":"E"}]})")}}),
       "deploy --name workload-r2d2x9k4 --skip-preflight jorv-runtime-minimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the log before each case makes the check see only this case's command.
    fs::remove(fake_ / "log");
    ASSERT_TRUE(exec.Execute(c.s, c.a));
    EXPECT_EQ(log(), "jorvainer " + c.args + "\n");
  }
  EXPECT_EQ(leftovers(), 0u);
}

// deploy-mode and deploy-id control what the tool prints, or whether it fails, and so what the
// executor reports.
TEST_F(VibeExecutorTest, DeployAnswersOfTheTool) {
  auto exec = executor();
  struct Case {
    std::string mode, id;
    std::optional<std::string> workload;  // nothing: the step fails with `error`
    std::string error;
  };
  // An id the tool reports becomes the workload id only when it is a valid workload name. "-rf" is
  // not, so the generated postgresql-r2d2x stays, as it does when the tool prints plain text or
  // nothing. An error answer becomes "deploy error: ..."; a failed run becomes "deploy failed: "
  // plus the generic message and, in parentheses, the tool name and its reason.
  for (const Case& c : std::vector<Case>{
           {"id", "pg-main", "pg-main", ""},
           {"id", "-rf", "postgresql-r2d2x", ""},  // not a workload name: the generated one stays
           {"text", "", "postgresql-r2d2x", ""},
           {"nothing", "", "postgresql-r2d2x", ""},
           {"error", "", std::nullopt, "deploy error: quota exceeded"},
           {"fail", "", std::nullopt, "deploy failed: " + kFailed + " (jorvainer: backend down)"}}) {
    SCOPED_TRACE(c.mode + " " + c.id);
    answer("deploy-mode", c.mode);
    answer("deploy-id", c.id);
    auto r = exec.Execute(session(), action(ActionKind::deployWorkload));
    if (c.workload) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->workloadID, *c.workload);
      EXPECT_EQ(r->result, "Deployed " + *c.workload + " (running)");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
    // Every deploy removes its working directory, including the ones that fail.
    EXPECT_EQ(leftovers(), 0u);
  }
}

TEST_F(VibeExecutorTest, DeployRefusals) {
  // Entries that would become other variables in the env file.
  for (const std::string& envVars : {std::string(R"([{"key":"A","value":"1\nB=2"}])"), std::string(R"([{"key":"A=B","value":"1"}])"),
                                     std::string(R"([{"key":"","value":"1"}])"), std::string(R"([{"key":"A\r","value":"1"}])"),
                                     std::string(R"([{"key":"A","value":"x\u0000y"}])")}) {
    // These entries put a line break or NUL into a value, an "=" or CR into a key, or leave the
    // key empty. Each one is refused with a message that begins with the quoted key.
    auto r = executor().Execute(session(), action(ActionKind::deployWorkload,
                                                  {{"plan", editedPlan(R"({"name":"app","envVars":)" + envVars + "}")}}));
    ASSERT_FALSE(r) << envVars;
    // The expected key is read back from the same JSON, so "A\r" is compared with its carriage
    // return quoted the way the message quotes it.
    const std::string key = (*json::decodeBody(envVars))[0]["key"].get<std::string>();
    EXPECT_TRUE(r.error().message().starts_with("env var " + platform::strfmt::quote(key) + " refused"))
        << r.error().message();
  }
  // Export control enforced: the unclassified base is refused before the tool runs.
  auto r = executor(true).Execute(session(), action(ActionKind::deployWorkload, {{"plan", plan("postgres")}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("export-control: image jorv-runtime-min has no classification"))
      << r.error().message();
  // None of the refusals above ran the tool, and none left a working directory.
  EXPECT_EQ(log(), "");
  EXPECT_EQ(leftovers(), 0u);
}

// With no workload in the session, observe answers a fixed text without running the tool and does
// not use the workload_id parameter. With a workload, it runs jorvainer status on the session's
// workload.
TEST_F(VibeExecutorTest, ObserveReadsTheStatus) {
  auto exec = executor();
  const Action observe = action(ActionKind::observeSnapshot, {{"workload_id", vibe::jsonParam("ignored")}});
  EXPECT_EQ(exec.Execute(session(), observe)->result, "No workload deployed yet to observe.");
  EXPECT_EQ(log(), "");

  // The status is trimmed before the 240-byte limit applies: three blanks, 240 bytes and a newline
  // give exactly those 240 bytes, with no cut.
  answer("status", std::string(3, ' ') + std::string(240, 's') + "\n");
  EXPECT_EQ(exec.Execute(session("g", "pg-1"), observe)->result, "Status: " + std::string(240, 's'));
  // At 241 bytes the text is cut to 240, which keeps only the first byte of é, and three bytes are
  // appended after the cut.
  answer("status", std::string(239, 's') + "\xC3\xA9");  // 241 bytes, the cut splits "é"
  EXPECT_EQ(exec.Execute(session("g", "pg-1"), observe)->result,
            "Status: " + std::string(239, 's') + "\xC3\xE2\x80\xA6");
  EXPECT_EQ(log(), "jorvainer status pg-1\njorvainer status pg-1\n");
}

// The op is trimmed and lower-cased. restart, stop, destroy and start run that op on the workload
// and report "<op> ok: " followed by the tool's answer. status, an empty op and a non-string op
// all read the status.
TEST_F(VibeExecutorTest, ManageRunsTheOpTrimmedAndLowerCased) {
  auto exec = executor();
  answer("status", "up");
  struct Case {
    json::Value op;
    std::string result, ran, error;
  };
  // "delete" and "scale" are refused with the op quoted in the message, and nothing runs.
  for (const Case& c : std::vector<Case>{{"restart", "restart ok: restart done", "restart pg-1", ""},
                                         {" Stop", "stop ok: stop done", "stop pg-1", ""},
                                         {"DESTROY", "destroy ok: destroy done", "destroy pg-1", ""},
                                         {"start", "start ok: start done", "start pg-1", ""},
                                         {"status", "Status: up", "status pg-1", ""},
                                         {"", "Status: up", "status pg-1", ""},
                                         {5, "Status: up", "status pg-1", ""},
                                         {"delete", "", "", "unsupported manage op \"delete\""},
                                         {"scale", "", "", "unsupported manage op \"scale\""}}) {
    SCOPED_TRACE(c.op.dump());
    fs::remove(fake_ / "log");
    auto r = exec.Execute(session("g", "pg-1"), action(ActionKind::manageAction, {{"op", vibe::jsonParam(c.op)}}));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->result, c.result);
      EXPECT_EQ(r->workloadID, "");
      EXPECT_EQ(log(), "jorvainer " + c.ran + "\n");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(log(), "");
    }
  }
  // With no workload in the session, manage answers a fixed text whatever the op is.
  EXPECT_EQ(exec.Execute(session(), action(ActionKind::manageAction, {{"op", vibe::jsonParam("stop")}}))->result,
            "No workload to manage yet.");
}

}  // namespace
}  // namespace ostrel::app::agents
