// Chat-deploy sessions through the binary: from design to done with the
// `jorvainer` double first on PATH and the test kit's recording server as the
// audit ledger. Each scenario runs its own server: the convert tier admits ten
// requests a minute per workspace.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/json/json.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/recording_server.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// The recording server's path that receives one record per session step.
const std::string kArtifacts = "/v1/artifacts";

class VibeE2E : public ::testing::Test {
 protected:
  void start(Env extra) {
    // OSTREL_SOURCE_DIR must be set in the test environment; the script doubles there come first
    // on PATH, so the server's jorvainer runs resolve to them.
    const fs::path doubles = fs::path(std::getenv("OSTREL_SOURCE_DIR")) / "tests/doubles/vibe-bin";
    Env env = {{"JORV_API_KEYS", "k1,k2"},
               {"JORV_WORKSPACE_MAP", "k1:team-a:Team A,k2:team-b:Team B"},
               {"PATH", doubles.string() + ":/usr/bin:/bin"},
               {"FAKE_DIR", fake_.path().string()}};
    env.insert(env.end(), extra.begin(), extra.end());
    port_ = kit::freePort();
    proc_ = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = std::move(env)});
    ASSERT_FALSE(proc_->start());
    auto err = proc_->waitForPort(port_);
    ASSERT_FALSE(err) << err.message() << "\n" << proc_->stderrText();
  }
  void TearDown() override {
    // Skipped when no server was started.
    if (!proc_) return;
    // No jorv-vibe-* directory is left in the server's temporary directory.
    for (const auto& e : fs::directory_iterator(proc_->dir())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("jorv-vibe-")) << e.path();
    }
    proc_->signal(SIGTERM);
    EXPECT_EQ(proc_->waitExit(20s), 0);
  }

  kit::FetchResult call(std::string method, const std::string& path, std::string body = {}, std::string key = "k1") {
    // The 40-second timeout leaves room for a turn that waits on an 11-second ledger reply.
    kit::FetchOptions o{.method = std::move(method), .headers = {}, .body = std::move(body), .timeout = 40s};
    // An empty key sends no X-API-Key header at all, which the 401 check uses.
    if (!key.empty()) o.headers.emplace_back("X-API-Key", std::move(key));
    return kit::fetch("http://127.0.0.1:" + std::to_string(port_) + "/api/v1" + path, o);
  }
  // The session of a 200 reply.
  json::Value session(const kit::FetchResult& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = json::decodeBody(r.body);
    // Returns null when the body does not decode or has no "session".
    return v && v->contains("session") ? (*v)["session"] : json::Value();
  }
  json::Value startSession(std::string_view goal, std::string_view mode, std::string key = "k1") {
    json::Value body = json::Value::object();
    body["goal"] = goal;
    body["mode"] = mode;
    json::Value s = session(call("POST", "/vibe/session", json::encode(body), std::move(key)));
    // Keeps the new session's ID for turn(); an empty string if the start failed.
    id_ = s.value("id", "");
    return s;
  }
  json::Value turn(std::string body, std::string key = "k1") {
    return session(call("POST", "/vibe/session/" + id_ + "/turn", std::move(body), std::move(key)));
  }
  static std::string lastLine(const json::Value& s) { return s["transcript"].back()["text"].get<std::string>(); }
  // The step records the ledger received, decoded.
  std::vector<json::Value> records() {
    std::vector<json::Value> out;
    // Dereferences without a check, so the recorded bodies must be JSON.
    for (const auto& r : ledger_.requestsTo(kArtifacts)) out.push_back(*json::decodeBody(r.body));
    return out;
  }

  kit::TempDir fake_{"vibe-e2e"};
  kit::RecordingServer ledger_;
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
  std::string id_;
};

TEST_F(VibeE2E, DesignToDoneWithAFlowSession) {
  ledger_.replyJson("POST", kArtifacts, 200, R"({"digest":"d"})");
  // The key is set with spaces around it; the Authorization header later shows "Bearer key-1", so
  // it is trimmed.
  start({{"LEDGER_URL", ledger_.url()}, {"LEDGER_API_KEY", " key-1 "}});
  json::Value s = startSession("a postgres database", "flow");
  EXPECT_EQ(s["stage"], "design");
  EXPECT_TRUE(s["steps"].is_null());
  // Three confirms move the session from design to deploy.
  for (int i = 0; i < 3; ++i) s = turn(R"({"intent":"confirm"})");
  ASSERT_EQ(s["stage"], "deploy");

  // Blocked without an acknowledgement, and with the number 1; "YES " runs it.
  s = turn(R"({"intent":"confirm"})");
  EXPECT_TRUE(lastLine(s).starts_with("This step is irreversible: Deploy PostgreSQL")) << lastLine(s);
  // The number 1 does not count as an acknowledgement: the stage stays deploy, this is the second
  // deploy attempt, and jorvainer has not run, so no log exists.
  s = turn(R"({"intent":"confirm","params":{"confirm_irreversible":1}})");
  EXPECT_EQ(s["stage"], "deploy");
  EXPECT_EQ(s["stage_attempts"]["deploy"], 2);
  EXPECT_FALSE(fs::exists(fake_ / "log"));
  // The double reports 300 's' bytes as status, which observe later cuts.
  fake_.write("status", std::string(300, 's'));
  // "YES " in capitals with a trailing space is accepted.
  s = turn(R"({"intent":"confirm","params":{"confirm_irreversible":"YES "}})");
  ASSERT_EQ(s["stage"], "observe") << lastLine(s);
  const std::string workload = s["workload_id"].get<std::string>();
  // "postgresql-" is 11 characters, so a size of 16 means five more characters follow.
  EXPECT_TRUE(workload.starts_with("postgresql-") && workload.size() == 16) << workload;
  const std::string envPath = std::string(platform::strfmt::trimSpace(fake_.read("env-path")));
  // The whole deploy command line, ending with the env file the double was given.
  EXPECT_EQ(fake_.read("log"), "jorvainer deploy --name " + workload +
                                   " --skip-preflight jorv-runtime-minimal --env-file " + envPath + "\n");
  EXPECT_TRUE(envPath.starts_with((proc_->dir() / "jorv-vibe-").string())) << envPath;
  // The double copied the env file it was given into fake_.
  EXPECT_EQ(fake_.read("env-file"), "POSTGRES_DB=main\nPOSTGRES_USER=app\n");
  struct stat st {};
  ASSERT_EQ(::stat((fake_ / "env-file").c_str(), &st), 0);
  // That copy must have owner-only permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The env file's directory is gone once the turn has answered.
  EXPECT_FALSE(fs::exists(fs::path(envPath).parent_path()));

  // Observe shows the status cut at 240 bytes; manage edited to "restart" runs it.
  s = turn(R"({"intent":"confirm"})");
  // The 300 status bytes are cut to 240 and followed by a marker.
  EXPECT_EQ(s["steps"].back()["result"], "Status: " + std::string(240, 's') + "\xE2\x80\xA6");
  // Editing the manage step to "restart" runs it and finishes the session.
  s = turn(R"({"intent":"edit","params":{"op":"restart"}})");
  EXPECT_EQ(s["stage"], "done");
  EXPECT_EQ(s["steps"].back()["result"], "restart ok: restart done");
  EXPECT_EQ(lastLine(s),
            "Lifecycle complete. Your workload is live and every step is anchored to TessaryLedger. Ask me to manage it "
            "or start something new.");
  // Six steps were recorded over the session's stages.
  EXPECT_EQ(session(call("GET", "/vibe/session/" + id_))["steps"].size(), 6u);

  // One record per step, anchored, with the flow labels.
  const auto recs = records();
  ASSERT_EQ(recs.size(), 6u);
  // The first record carries the trimmed key as its bearer token.
  EXPECT_EQ(ledger_.requestsTo(kArtifacts)[0].headers.get("Authorization"), "Bearer key-1");
  for (std::size_t i = 0; i < recs.size(); ++i) {
    // Each record's digest is "vibe:<session>:<seq>", with seq running from 1 to 6.
    EXPECT_EQ(recs[i]["manifest_digest"], "vibe:" + id_ + ":" + std::to_string(i + 1));
    EXPECT_EQ(recs[i]["labels"]["vibe.seq"], static_cast<int>(i + 1));
    EXPECT_TRUE(s["steps"][i]["anchored"].get<bool>());
  }
  // The fourth record is the deploy step. Its labels encode with sorted keys.
  EXPECT_EQ(json::encode(recs[3]["labels"]),
            R"({"vibe.kind":"deploy.workload","vibe.mode":"flow","vibe.seq":4,"vibe.session_id":")" + id_ +
                R"(","vibe.stage":"deploy","vibe.workload_id":")" + workload + "\"}\n");
  // The payload is a JSON string inside metadata. In flow mode it leaves out result and
  // irreversible, unlike the enterprise payload below.
  const json::Value payload = *json::decodeBody(recs[3]["metadata"]["payload"].get<std::string>());
  EXPECT_FALSE(payload.contains("result"));
  EXPECT_FALSE(payload.contains("irreversible"));
  EXPECT_EQ(payload["workload_id"], workload);
}

TEST_F(VibeE2E, EnterpriseSessionManagesWithTessaryLedgerSettings) {
  ledger_.replyJson("POST", kArtifacts, 200, R"({"digest":"d"})");
  // These files make the double report "pg-main" as the deployed workload's ID.
  fake_.write("deploy-mode", "id");
  fake_.write("deploy-id", "pg-main");
  // The second pair of ledger settings is used here instead of LEDGER_URL and LEDGER_API_KEY.
  start({{"TESSARYLEDGER_URL", ledger_.url()}, {"TESSARYLEDGER_API_KEY", "key-2"}});
  // The mode "Enterprise" appears as "enterprise" in the labels below.
  json::Value s = startSession("a postgres database", "Enterprise");
  for (int i = 0; i < 3; ++i) s = turn(R"({"intent":"confirm"})");
  // An edit carrying a lowercase "yes" acknowledgement runs the deploy.
  s = turn(R"({"intent":"edit","params":{"confirm_irreversible":"yes"}})");
  EXPECT_EQ(s["workload_id"], "pg-main");
  s = turn(R"({"intent":"confirm"})");
  ASSERT_EQ(s["stage"], "manage");

  // "delete" is refused even with the acknowledgement, and the session stays in manage.
  s = turn(R"({"intent":"edit","params":{"op":"delete","confirm_irreversible":true}})");
  EXPECT_EQ(s["stage"], "manage");
  EXPECT_EQ(lastLine(s), "That step failed: unsupported manage op \"delete\". Edit it or ask me to try differently.");
  // " Stop" is trimmed and lowercased to stop, which is marked irreversible.
  s = turn(R"({"intent":"edit","params":{"op":" Stop"}})");
  EXPECT_EQ(s["stage"], "done");
  EXPECT_EQ(s["steps"].back()["result"], "stop ok: stop done");
  EXPECT_TRUE(s["steps"].back()["irreversible"].get<bool>());
  EXPECT_TRUE(fake_.read("log").ends_with("jorvainer status pg-main\njorvainer stop pg-main\n")) << fake_.read("log");

  const auto recs = records();
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(ledger_.requestsTo(kArtifacts)[0].headers.get("Authorization"), "Bearer key-2");
  const json::Value& labels = recs[5]["labels"];
  EXPECT_EQ(labels["vibe.mode"], "enterprise");
  EXPECT_EQ(labels["vibe.posture.block_irreversible"], true);
  EXPECT_EQ(labels["vibe.posture.confirm_per_step"], true);
  EXPECT_EQ(labels["vibe.posture.rich_payload"], true);
  // The full payload in its key order. occurred_at is taken from the payload itself because the
  // time is not fixed.
  EXPECT_EQ(recs[5]["metadata"]["payload"],
            R"({"session_id":")" + id_ + R"(","seq":6,"stage":"manage","kind":"manage.action",)"
            R"("summary":"Manage the running workload (start/stop/restart/destroy).","result":"stop ok: stop done",)"
            R"("workload_id":"pg-main","mode":"enterprise","occurred_at":")" +
                (*json::decodeBody(recs[5]["metadata"]["payload"].get<std::string>()))["occurred_at"].get<std::string>() +
                R"(","irreversible":true,"block_irreversible":true,"confirm_per_step":true})");
}

TEST_F(VibeE2E, LedgerFailuresLeaveStepsUnanchoredAndTheClosingLineSaysSo) {
  std::atomic<int> seen{0};
  // seen is atomic because the handler runs on the recording server's threads. Request 1 answers
  // after a delay, request 2 gets a 500, and every later request gets a 200.
  ledger_.handle("POST", kArtifacts, [&seen](platform::http::ResponseWriter& w, platform::http::Request&) {
    const int n = ++seen;
    if (n == 1) std::this_thread::sleep_for(11s);  // past the 10-second deadline
    w.writeHeader(n == 2 ? 500 : 200);
    w.write(n == 2 ? R"({"error":"down"})" : R"({"digest":"d"})");
  });
  start({{"LEDGER_URL", ledger_.url()}, {"LEDGER_API_KEY", "key-1"}});
  json::Value s = startSession("a static portfolio", "flow");
  s = turn(R"({"intent":"confirm"})");  // late
  s = turn(R"({"intent":"confirm"})");  // 500
  // Both ledger failures leave their steps unanchored, and the session goes on.
  EXPECT_FALSE(s["steps"][0]["anchored"].get<bool>());
  EXPECT_FALSE(s["steps"][1]["anchored"].get<bool>());
  // An unanchored step still carries its ledger reference.
  EXPECT_EQ(s["steps"][1]["ledger_ref"], "vibe:" + id_ + ":2");
  // The transcript's second-to-last line joins summary and result with a separator.
  EXPECT_EQ(s["transcript"][s["transcript"].size() - 2]["text"],
            "Done: " + s["steps"][1]["summary"].get<std::string>() + " \xE2\x80\x94 " +
                s["steps"][1]["result"].get<std::string>());
  s = turn(R"({"intent":"skip"})");
  // An edit with the acknowledgement runs the deploy step. It is the third ledger request,
  // answered 200, so it is anchored.
  s = turn(R"({"intent":"edit","params":{"confirm_irreversible":true}})");
  ASSERT_EQ(s["stage"], "observe");
  EXPECT_TRUE(s["steps"][2]["anchored"].get<bool>());
  s = turn(R"({"intent":"skip"})");
  s = turn(R"({"intent":"skip"})");
  // With some steps unanchored, the closing line makes no ledger claim.
  EXPECT_EQ(lastLine(s), "Lifecycle complete. Your workload is live. Ask me to manage it or start something new.");
  const std::string log = proc_->stderrText();
  // Each failure is logged with the session and its step number, and is not fatal to the turn.
  EXPECT_NE(log.find("vibe: TL emission failed (non-fatal) session=" + id_ + " seq=1 err=ledger: request failed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("vibe: TL emission failed (non-fatal) session=" + id_ + " seq=2 err=ledger: HTTP 500"),
            std::string::npos)
      << log;

  // Without a deploy step the closing line claims nothing live.
  s = startSession("a redis cache", "flow", "k2");
  // Six skips finish every stage without a deploy.
  for (int i = 0; i < 6; ++i) s = turn(R"({"intent":"skip"})", "k2");
  EXPECT_EQ(lastLine(s), "Lifecycle complete. Ask me to manage it or start something new.");
}

// A turn holds every session call while its jorvainer run lasts; the calls
// behind it answer late, with nothing lost.
TEST_F(VibeE2E, ARunningTurnHoldsOtherSessionCalls) {
  // In block mode the double waits until the test writes the release file.
  fake_.write("deploy-mode", "block");
  start({});
  json::Value s = startSession("a redis cache", "flow");
  for (int i = 0; i < 3; ++i) s = turn(R"({"intent":"skip"})");
  kit::FetchResult deployed, read;
  std::thread deploying([&] {
    deployed = call("POST", "/vibe/session/" + id_ + "/turn", R"({"intent":"confirm","params":{"confirm_irreversible":true}})");
  });
  while (!fs::exists(fake_ / "log")) std::this_thread::sleep_for(10ms);
  std::atomic<bool> answered{false};
  std::thread reading([&] {
    read = call("GET", "/vibe/session/" + id_);
    answered = true;
  });
  // After 300 ms the read must still be held behind the running turn.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(answered);
  fake_.write("release", "");
  deploying.join();
  reading.join();
  // Both replies show observe, so the read was answered only after the deploy turn finished.
  EXPECT_EQ(session(deployed)["stage"], "observe");
  EXPECT_EQ(session(read)["stage"], "observe");
}

TEST_F(VibeE2E, WorkspacesRefusalsAndTheConvertTier) {
  // Export control is enforced; the ledger has no reply set up for this scenario.
  start({{"LEDGER_URL", ledger_.url()}, {"JORV_EXPORT_CONTROL_ENFORCE", "on"}});
  json::Value s = startSession("a postgres database", "flow");
  for (int i = 0; i < 3; ++i) s = turn(R"({"intent":"skip"})");
  ASSERT_EQ(s["stage"], "deploy");

  // Export control refuses the unclassified base; jorvainer never runs.
  s = turn(R"({"intent":"confirm","params":{"confirm_irreversible":true}})");
  EXPECT_TRUE(lastLine(s).starts_with("That step failed: export-control: image jorv-runtime-min has no "
                                      "classification; enforcement (JORV_EXPORT_CONTROL_ENFORCE=on) refuses"))
      << lastLine(s);
  // An env value with a line break fails the step naming its key.
  s = turn(R"({"intent":"edit","params":{"plan":{"name":"app","envVars":[{"key":"GREETING","value":"hi\nEVIL=1"}]}}})");
  // The refusal names only the key, not the value.
  EXPECT_TRUE(lastLine(s).starts_with("That step failed: env var \"GREETING\" refused")) << lastLine(s);
  EXPECT_EQ(s["stage"], "deploy");
  // Failed turns record no step.
  EXPECT_TRUE(s["steps"].is_null());
  EXPECT_FALSE(fs::exists(fake_ / "log"));

  // Another workspace sees nothing; no key is the frame's 401.
  const std::string notFound = R"({"error":{"code":"NOT_FOUND","message":"session not found"},"success":false})" "\n";
  EXPECT_EQ(call("GET", "/vibe/session/" + id_, "", "k2").body, notFound);
  auto foreign = call("POST", "/vibe/session/" + id_ + "/turn", R"({"intent":"skip"})", "k2");
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.body, notFound);
  // With no key the request is refused before the session lookup.
  EXPECT_EQ(call("GET", "/vibe/session/" + id_, "", "").status, 401);

  // Requests 7 to 10 of this workspace pass, the eleventh is refused.
  for (int i = 7; i <= 10; ++i) EXPECT_EQ(call("GET", "/vibe/session/" + id_).status, 200) << i;
  EXPECT_EQ(call("GET", "/vibe/session/" + id_).status, 429);
}

}  // namespace
}  // namespace ostrel::tests
