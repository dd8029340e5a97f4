#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/doubles/attestation_ledger.hpp"
#include "tests/kit/log_lines.hpp"
#include "tests/kit/stub_programs.hpp"
#include "pkg/mcpserver/tools.hpp"
#include "platform/json/json.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::mcpserver {
namespace {

namespace fs = std::filesystem;
using platform::json::Value;
using Argv = std::vector<std::string>;

// An emitter that sends to `ledger`, logging nowhere.
std::unique_ptr<Emitter> emitterTo(const tests::doubles::AttestationLedger& ledger) {
  return Emitter::New(platform::log::Logger("", std::make_shared<tests::kit::LogLines>()), {.url = ledger.url()}).value();
}

class Tools : public ::testing::Test {
 protected:
  // Runs `tool` with the arguments object `args` (JSON text) as the server would.
  ToolResult call(std::string_view tool, const std::string& args, platform::Context ctx = platform::Context::background()) {
    for (const ToolDef& t : toolTable()) {
      if (t.name != tool) continue;
      auto parsed = platform::json::decodeBody(args).value();
      auto decoded = Args::decode(t.args, &parsed, args);
      EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().message());
      if (!decoded) return {};
      ToolEnv env{settings, *emitter, true};
      Call c{ctx, "claude-code", "1.2", Principal{"organization", "ostrel:ws1", "Team"}};
      return t.handler(env, c, *decoded);
    }
    ADD_FAILURE() << "no tool " << tool;
    return {};
  }
  // The answer's JSON object.
  static Value answer(const ToolResult& r) { return platform::json::decodeBody(r.text).value_or(Value()); }
  std::vector<Value> records() {
    emitter->shutdown(std::chrono::seconds(5));
    return ledger.bodies();
  }

  tests::kit::StubPrograms stubs;
  tests::doubles::AttestationLedger ledger;
  std::unique_ptr<Emitter> emitter = emitterTo(ledger);
  platform::settings::Values settings{{"JORV_OSTREL_AGENT_MODEL", "claude-opus"}};
};

TEST_F(Tools, DeployWritesTheManifestBytesAndLeavesNoDirectory) {
  const std::string manifest = "{ \"format_version\" : \"2.0\",\n  \"n\": 1.50, \"s\": \"\\u00e9\" }";
  stubs.answer("jorv-create", "created\n");
  stubs.answer("jorv-start", "  started  ");
  auto r = call("jorv_deploy", R"({"name":"web","manifest":)" + manifest +
                                   R"(,"runtime_base":"jorv-runtime-web","port":8080,"replicas":0,"env":{"A":"1"}})");
  EXPECT_FALSE(r.isError) << r.text;
  EXPECT_EQ(stubs.manifestCopy(), manifest);
  EXPECT_FALSE(fs::exists(stubs.manifestDir())) << stubs.manifestDir();
  EXPECT_TRUE(fs::path(stubs.manifestDir()).filename().string().starts_with("jorv-deploy-"));
  auto calls = stubs.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Argv{"jorv", "create", "--name", "web", "--manifest", stubs.manifestDir() + "/manifest.json",
                            "--base", "jorv-runtime-web", "--port", "8080", "--env", "A=1"}));
  EXPECT_EQ(calls[1], (Argv{"jorv", "start", "web"}));
  EXPECT_EQ(r.text,
            "{\n  \"create_output\": \"created\",\n  \"port\": 8080,\n  \"runtime_base\": \"jorv-runtime-web\",\n  "
            "\"start_output\": \"started\",\n  \"status\": \"deployed\",\n  \"workload\": \"web\"\n}");
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["predicate"]["action"]["outcome"], "success");
}

TEST_F(Tools, DeployFailures) {
  struct Case {
    const char* name;
    int createExit, startExit;
    const char* status;
    const char* step;
    std::size_t records;
  } cases[] = {
      {"create fails: audited", 1, 0, "failed", "create", 1},
      {"start fails: not audited", 0, 3, "created_but_not_started", "start", 0},
  };
  for (const auto& c : cases) {
    tests::doubles::AttestationLedger ledger;
    emitter = emitterTo(ledger);
    stubs.answer("jorv-create", "partial out\n", "boom\n", c.createExit);
    stubs.answer("jorv-start", "", "no start\n", c.startExit);
    auto r = call("jorv_deploy", R"({"name":"web","manifest":{"a":1}})");
    EXPECT_TRUE(r.isError) << c.name;
    Value a = answer(r);
    EXPECT_EQ(a["status"], c.status) << c.name;
    EXPECT_EQ(a["step"], c.step) << c.name;
    EXPECT_FALSE(fs::exists(stubs.manifestDir())) << c.name;
    emitter->shutdown(std::chrono::seconds(5));
    auto recs = ledger.bodies();
    ASSERT_EQ(recs.size(), c.records) << c.name;
    if (c.records == 1) {
      EXPECT_EQ(a["stdout"], "partial out");
      EXPECT_EQ(recs[0]["predicate"]["action"]["outcome_detail"], "create failed: boom");
    } else {
      EXPECT_EQ(a["create_output"], "partial out");
    }
  }
}

TEST_F(Tools, WorkloadNamesAreCheckedBeforeAnyCommand) {
  for (const char* tool : {"jorv_deploy", "jorv_status", "jorv_logs", "jorv_inspect", "jorv_destroy"}) {
    struct Case {
      const char* name;
      const char* want;
    } cases[] = {{"", "Error: workload name is required"},
                 {"-rf", "Error: invalid workload name"},
                 {"*", "Error: invalid workload name"},
                 {"Web", "Error: invalid workload name"}};
    for (const auto& c : cases) {
      auto r = call(tool, std::string(R"({"name":")") + c.name + "\"}");
      EXPECT_TRUE(r.isError);
      EXPECT_EQ(r.text, c.want) << tool << " " << c.name;
    }
  }
  EXPECT_TRUE(stubs.calls().empty());
  EXPECT_TRUE(records().empty());
}

TEST_F(Tools, StatusInspectAndListShapes) {
  struct Case {
    const char* tool;
    const char* args;
    const char* key;
    std::string out;
    const char* want;
  } cases[] = {
      {"jorv_status", R"({"name":"web"})", "jorv-status", "running fine\n",
       R"({"raw_output":"running fine","status":"ok","workload":"web"})"},
      {"jorv_status", R"({"name":"web"})", "jorv-status", R"({"workload":"other","b":{"z":1,"a":2}})",
       R"({"b":{"a":2,"z":1},"workload":"other"})"},
      {"jorv_inspect", R"({"name":"web","include_files":true})", "jorv-status", "running fine\n",
       R"({"include_files":true,"raw_output":"running fine","workload":"web"})"},
      {"jorv_list", R"({})", "jorv-list", "", R"({"raw_output":"","workloads":[]})"},
      {"jorv_list", R"({})", "jorv-list", "null", R"({"count":0,"workloads":null})"},
      {"jorv_list", R"({"node":"n1"})", "jorv-list", R"([{"id":"a"},{"id":"b"}])",
       R"({"count":2,"filter_node":"n1","workloads":[{"id":"a"},{"id":"b"}]})"},
      {"jorv_list", R"({})", "jorv-list", "\xff\xfe not text", "{\"raw_output\":\"\xef\xbf\xbd\xef\xbf\xbd not text\",\"workloads\":[]}"},
  };
  for (const auto& c : cases) {
    stubs.answer(c.key, c.out);
    auto r = call(c.tool, c.args);
    EXPECT_FALSE(r.isError) << c.tool;
    std::string compact;
    platform::json::appendTo(compact, answer(r));
    EXPECT_EQ(compact, c.want) << c.tool << " " << c.args << ": " << r.text;
  }
}

TEST_F(Tools, LogsLineCountAndEmptyJournal) {
  struct Case {
    const char* args;
    const char* out;
    Argv argv;
    const char* want;
  } cases[] = {
      {R"({"name":"web","lines":0})", "", {"journalctl", "-u", "jorv-*@web*", "--no-pager", "-n", "50"},
       R"({"line_count":0,"lines":null,"workload":"web"})"},
      {R"({"name":"web","lines":-5,"since":"-1h"})", "a\n\n  \nb\n",
       {"journalctl", "-u", "jorv-*@web*", "--no-pager", "-n", "50", "--since", "-1h"},
       R"({"line_count":3,"lines":["a","  ","b"],"workload":"web"})"},
      {R"({"name":"web","lines":7})", "x", {"journalctl", "-u", "jorv-*@web*", "--no-pager", "-n", "7"},
       R"({"line_count":1,"lines":["x"],"workload":"web"})"},
  };
  for (const auto& c : cases) {
    stubs.answer("journalctl--u", c.out);
    auto r = call("jorv_logs", c.args);
    std::string compact;
    platform::json::appendTo(compact, answer(r));
    EXPECT_EQ(compact, c.want) << c.args;
    EXPECT_EQ(stubs.calls().back(), c.argv) << c.args;
  }
}

TEST_F(Tools, DestroyGoesOnAfterAFailedStopAndAuditsTheRemoval) {
  stubs.answer("jorv-stop", "", "not running\n", 1);
  stubs.answer("jorv-destroy", "", std::string(300, 'e'), 2);
  auto r = call("jorv_destroy", R"({"name":"web","keep_data":true})");
  EXPECT_TRUE(r.isError);
  Value a = answer(r);
  EXPECT_EQ(a["stop_warning"], "not running");
  EXPECT_EQ(a["status"], "failed");
  EXPECT_EQ(a["step"], "remove");
  EXPECT_EQ(stubs.calls().back(), (Argv{"jorv", "destroy", "web", "--keep-data"}));
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  const Value& p = recs[0]["predicate"];
  EXPECT_EQ(p["action"]["type"], "deployment");
  EXPECT_EQ(p["action"]["outcome"], "error");
  EXPECT_EQ(p["action"]["outcome_detail"].get<std::string>().size(), 256u);
  EXPECT_EQ(p["references"], Value::parse(R"([{"rel":"produced","uri_or_digest":"workload:web"}])"));
  EXPECT_EQ(p["on_behalf_of"]["principal"]["id"], "ostrel:ws1");
  EXPECT_EQ(p["actor"]["agent"]["name"], "claude-code");
  EXPECT_EQ(p["actor"]["model"]["provider"], "anthropic");
}

TEST_F(Tools, JorvCliSettingNamesTheProgram) {
  settings = platform::settings::Values{{"JORV_CLI", "   "}};
  call("jorv_status", R"({"name":"web"})");
  settings = platform::settings::Values{{"JORV_CLI", " jorvainer "}};
  call("jorv_status", R"({"name":"web"})");
  auto calls = stubs.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][0], "jorv");
  EXPECT_EQ(calls[1][0], "jorvainer");
}

TEST_F(Tools, ACancelledCallKillsItsChild) {
  stubs.sleepFor("jorv-status", 30);
  auto ctx = platform::Context::background().withCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = call("jorv_status", R"({"name":"web"})", ctx);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(answer(r)["status"], "error");
}

TEST_F(Tools, ConvertAnswersTheConversionOrItsError) {
  auto ok = call("jorv_convert", R"({"dockerfile":"FROM alpine:3.19\nEXPOSE 8080\n","annotate":true})");
  EXPECT_FALSE(ok.isError);
  EXPECT_EQ(answer(ok)["manifest"]["format_version"], "2.0");
  EXPECT_TRUE(ok.text.starts_with("{\n  \"manifest\": {")) << ok.text.substr(0, 40);
  auto empty = call("jorv_convert", R"({"dockerfile":""})");
  EXPECT_EQ(empty.text, "Error: dockerfile content is required");
  auto bad = call("jorv_convert", R"({"dockerfile":"RUN true\n"})");
  EXPECT_TRUE(bad.isError);
  EXPECT_TRUE(bad.text.starts_with("Conversion error: PARSE_ERROR")) << bad.text;
  // A 2 MiB Dockerfile converts like any other.
  std::string big = "FROM alpine:3.19\n";
  while (big.size() < (2u << 20)) big += "RUN echo 0123456789012345678901234567890123456789\n";
  Value arg = {{"dockerfile", big}};
  EXPECT_FALSE(call("jorv_convert", platform::json::encode(arg)).isError);
}

TEST_F(Tools, VerboseLinesHideEnvironmentValues) {
  auto lines = std::make_shared<tests::kit::LogLines>();
  auto old = platform::log::output();
  platform::log::setOutput(lines);
  call("jorv_app_run", R"({"name":"app","app_id":"cat-1","port":0,"env":{"TOKEN":"s3cret"}})");
  call("jorv_logs", R"({"name":"web","since":"1h\n2026/12/14 00:00:00 forged"})");
  platform::log::setOutput(old);
  EXPECT_TRUE(lines->has("[mcp] jorv app run --name app --app-id cat-1 --env TOKEN=***")) << lines->text();
  EXPECT_FALSE(lines->has("s3cret"));
  // Client text cannot forge a log line.
  EXPECT_TRUE(lines->has("--since 1h\\n2026/12/14 00:00:00 forged")) << lines->text();
  EXPECT_EQ(stubs.calls().at(0), (Argv{"jorv", "app", "run", "--name", "app", "--app-id", "cat-1", "--env", "TOKEN=s3cret"}));
}

// The tools that call outside services, with those services played by one
// recording server.
class ExtendedTools : public Tools {
 protected:
  static std::string compact(const ToolResult& r) {
    std::string out;
    platform::json::appendTo(out, platform::json::decodeBody(r.text).value_or(Value()));
    return out;
  }

  tests::kit::RecordingServer service;  // the organisation service, the attestation ledger, the FIPS API
};

TEST_F(ExtendedTools, OrgCreate) {
  EXPECT_EQ(call("jorv_org_create", R"({"name":"   "})").text, "Error: organization name is required");
  auto unset = call("jorv_org_create", R"({"name":"Acme"})");
  EXPECT_TRUE(unset.text.starts_with("jorv_org_create unavailable: JORV_ORG_API_URL is not set")) << unset.text;

  settings = platform::settings::Values{{"JORV_ORG_API_URL", " " + service.url() + "/orgs "}, {"JORV_ORG_API_KEY", "k1"}};
  service.reply("POST", "/orgs", {.status = 409, .body = "  exists \n"});
  auto conflict = call("jorv_org_create", R"({"name":"Acme","plan":"team","slug":""})");
  EXPECT_TRUE(conflict.isError);
  EXPECT_EQ(conflict.text, "org create failed: status 409: exists");
  auto sent = service.requestsTo("/orgs").at(0);
  EXPECT_EQ(sent.body, R"({"name":"Acme","plan":"team"})");
  EXPECT_EQ(sent.headers.get("Authorization"), "Bearer k1");

  service.reply("POST", "/orgs", {.status = 200, .body = "created ok"});
  auto plain = call("jorv_org_create", R"({"name":"Acme"})");
  EXPECT_FALSE(plain.isError);
  EXPECT_EQ(compact(plain), R"({"raw_output":"created ok"})");

  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);  // not for the refusals before the call
  EXPECT_EQ(recs[0]["predicate"]["action"]["type"], "tool_invocation");
  EXPECT_EQ(recs[0]["predicate"]["action"]["outcome_detail"], "status 409: exists");
}

TEST_F(ExtendedTools, AppRunArgumentsAndOutcomes) {
  EXPECT_EQ(call("jorv_app_run", R"({"name":"a"})").text, "Error: one of image, manifest_url, or app_id is required");
  stubs.answer("jorv-app", "up\n");
  auto ok = call("jorv_app_run", R"({"name":"a","image":"reg/x:1","manifest_url":"https://m","port":80,"detach":true})");
  EXPECT_EQ(compact(ok), R"({"app":"a","output":"up","status":"running"})");
  EXPECT_EQ(stubs.calls().back(), (Argv{"jorv", "app", "run", "--name", "a", "--image", "reg/x:1", "--manifest-url",
                                        "https://m", "--port", "80", "--detach"}));
  stubs.answer("jorv-app", "", "pull failed\n", 1);
  auto failed = call("jorv_app_run", R"({"name":"a","app_id":"c"})");
  EXPECT_TRUE(failed.isError);
  EXPECT_EQ(compact(failed), R"({"app":"a","error":"pull failed","status":"failed"})");
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1]["predicate"]["action"]["outcome_detail"], "app run failed: pull failed");
}

TEST_F(ExtendedTools, AttestSubmit) {
  struct Case {
    const char* args;
    const char* want;
  } refusals[] = {
      {R"({"scheme":" ","image_digest":"sha256:ab"})", "Error: scheme is required (e.g. apple-app-attest-v2)"},
      {R"({"scheme":"s","image_digest":"md5:ab"})", "Error: image_digest must be a sha256: digest"},
  };
  for (const auto& c : refusals) EXPECT_EQ(call("jorv_attest_submit", c.args).text, c.want);
  // Unset: this host's ledger, never an outside one.
  auto local = call("jorv_attest_submit", R"({"scheme":"s","image_digest":"sha256:ab"})");
  EXPECT_TRUE(local.text.starts_with("attestation submit failed: backend unreachable (http://127.0.0.1:8083): "))
      << local.text;

  settings = platform::settings::Values{{"JORV_LEDGER_URL", service.url() + "//"}};
  service.replyJson("POST", "/v1/attest", 201, R"({"receipt":"r1"})");
  auto ok = call("jorv_attest_submit", R"({"scheme":"slsa","image_digest":"sha256:","extra":{"scheme":"x","n":1}})");
  EXPECT_EQ(compact(ok), R"({"receipt":"r1"})");
  auto sent = service.requestsTo("/v1/attest").at(0);
  EXPECT_EQ(sent.body, R"({"image_digest":"sha256:","n":1,"scheme":"x"})");
  EXPECT_EQ(sent.headers.get("Authorization"), "");
  EXPECT_TRUE(records().empty());
}

TEST_F(ExtendedTools, ComplianceScanFallsBackToTheProductTool) {
  stubs.answer("jorvainer-comply", "", "no runtime\n", 127);
  stubs.answer("jorv-comply", R"({"image_digest":"sha256:other","cves":0})");
  auto r = call("jorv_compliance_scan", R"({"image_digest":"sha256:ab","framework":"hipaa"})");
  EXPECT_EQ(compact(r), R"({"cves":0,"image_digest":"sha256:other"})");
  auto calls = stubs.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Argv{"jorvainer", "comply", "check", "--json", "sha256:ab", "--framework", "hipaa"}));
  EXPECT_EQ(calls[1][0], "jorv");
  stubs.answer("jorv-comply", "", "also missing\n", 1);
  EXPECT_EQ(call("jorv_compliance_scan", R"({"image_digest":"sha256:ab"})").text,
            "compliance scan failed: also missing");
}

TEST_F(ExtendedTools, FIPSStatusFromTheNodeAPIOrTheRuntimeTool) {
  settings = platform::settings::Values{{"JORV_FIPS_API_URL", service.url() + "/fips?x=1"}};
  service.replyJson("GET", "/fips", 200, R"({"fips_build":true})");
  auto api = call("jorv_fips_status", R"({"node":"node a"})");
  EXPECT_EQ(compact(api), R"({"fips_build":true})");
  EXPECT_EQ(service.requestsTo("/fips").at(0).query, "x=1&node=node+a");

  settings = platform::settings::Values{};
  stubs.answer("jorvainer-version", "", "jorvainer: not found\n", 127);
  auto cli = call("jorv_fips_status", R"({})");
  EXPECT_TRUE(cli.isError);
  Value v = platform::json::decodeBody(cli.text).value();
  EXPECT_EQ(v["fips_build"], false);
  EXPECT_EQ(v["backend"], "cli");
  EXPECT_EQ(v["note"], "jorvainer CLI unavailable on this host; configure JORV_FIPS_API_URL to query a node directly");
}

TEST_F(ExtendedTools, UnreachableBackendsAreNamedByTheirOriginOnly) {
  // Nothing listens on port 1: each call fails before any reply.
  const std::string secretURL = "http://user:pa55@127.0.0.1:1/hook?token=s3cret";
  struct Case {
    const char* tool;
    const char* setting;
    const char* args;
    const char* prefix;
  } cases[] = {
      {"jorv_org_create", "JORV_ORG_API_URL", R"({"name":"Acme"})", "org create failed: backend unreachable (http://127.0.0.1:1): "},
      {"jorv_fips_status", "JORV_FIPS_API_URL", R"({"node":"n1"})", "fips status backend unreachable (http://127.0.0.1:1): "},
      {"jorv_attest_submit", "JORV_LEDGER_URL", R"({"scheme":"s","image_digest":"sha256:ab"})",
       "attestation submit failed: backend unreachable (http://127.0.0.1:1): "},
  };
  for (const auto& c : cases) {
    settings = platform::settings::Values{{c.setting, secretURL}};
    auto r = call(c.tool, c.args);
    EXPECT_TRUE(r.isError) << c.tool;
    EXPECT_TRUE(r.text.starts_with(c.prefix)) << r.text;
    for (const char* secret : {"user", "pa55", "s3cret", "/hook"}) EXPECT_EQ(r.text.find(secret), std::string::npos) << r.text;
  }
}

}  // namespace
}  // namespace ostrel::mcpserver
