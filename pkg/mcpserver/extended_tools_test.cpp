/*
 * Tests the extended tools by looking them up in toolTable and calling their handlers directly,
 * with stub programs in place of the CLIs, a recording HTTP server in place of the backends, and
 * an attestation ledger double that receives the emitter's records. Each call builds its ToolEnv
 * from the fixture's current `settings`, so a test can switch backends between calls. records()
 * shuts the emitter down to flush it, so each test reads records once, after its last tool call.
 */
#include <gtest/gtest.h>

#include "tests/doubles/attestation_ledger.hpp"
#include "tests/kit/log_lines.hpp"
#include "tests/kit/stub_programs.hpp"
#include "pkg/mcpserver/tools.hpp"
#include "platform/json/json.hpp"

namespace ostrel::mcpserver {
namespace {

using platform::json::Value;
using Argv = std::vector<std::string>;

// An emitter that sends to `ledger`, logging nowhere.
std::unique_ptr<Emitter> emitterTo(const tests::doubles::AttestationLedger& ledger) {
  // Logs go to a LogLines sink that no test reads, and .value() assumes Emitter::New succeeds.
  return Emitter::New(platform::log::Logger("", std::make_shared<tests::kit::LogLines>()), {.url = ledger.url()}).value();
}
using tests::kit::RecordingServer;

class ExtendedTools : public ::testing::Test {
 protected:
  // Returns an empty ToolResult when the tool name is unknown or the arguments do not decode; the
  // latter also fails the test through EXPECT_TRUE.
  ToolResult call(std::string_view tool, const std::string& args) {
    for (const ToolDef& t : toolTable()) {
      if (t.name != tool) continue;
      auto parsed = platform::json::decodeBody(args).value();
      auto decoded = Args::decode(t.args, &parsed, args);
      EXPECT_TRUE(decoded);
      if (!decoded) return {};
      // The false fills the slot that Server::handle fills with config_.Verbose.
      ToolEnv env{settings, *emitter, false};
      // A default Call carries no client name, version or principal.
      return t.handler(env, Call{}, *decoded);
    }
    return {};
  }
  // Re-encoding compactly makes comparisons ignore the handlers' indentation; text that is not
  // JSON encodes as an empty Value.
  static std::string compact(const ToolResult& r) {
    std::string out;
    platform::json::appendTo(out, platform::json::decodeBody(r.text).value_or(Value()));
    return out;
  }
  std::vector<Value> records() {
    // Shutdown, bounded at five seconds, pushes pending records to the ledger before its bodies
    // are read.
    emitter->shutdown(std::chrono::seconds(5));
    return ledger.bodies();
  }

  tests::kit::StubPrograms stubs;
  tests::doubles::AttestationLedger ledger;
  std::unique_ptr<Emitter> emitter = emitterTo(ledger);
  // A single server stands in for every backend; tests tell them apart by path.
  RecordingServer service;  // the organisation service, the attestation ledger, the FIPS API
  platform::settings::Values settings;
};

TEST_F(ExtendedTools, OrgCreate) {
  EXPECT_EQ(call("jorv_org_create", R"({"name":"   "})").text, "Error: organization name is required");
  auto unset = call("jorv_org_create", R"({"name":"Acme"})");
  EXPECT_TRUE(unset.text.starts_with("jorv_org_create unavailable: JORV_ORG_API_URL is not set")) << unset.text;

  // Spaces around the URL check that the setting is trimmed before use.
  settings = platform::settings::Values{{"JORV_ORG_API_URL", " " + service.url() + "/orgs "}, {"JORV_ORG_API_KEY", "k1"}};
  service.reply("POST", "/orgs", {.status = 409, .body = "  exists \n"});
  auto conflict = call("jorv_org_create", R"({"name":"Acme","plan":"team","slug":""})");
  EXPECT_TRUE(conflict.isError);
  EXPECT_EQ(conflict.text, "org create failed: status 409: exists");
  auto sent = service.requestsTo("/orgs").at(0);
  // The empty slug is not sent, and no other optional field appears.
  EXPECT_EQ(sent.body, R"({"name":"Acme","plan":"team"})");
  EXPECT_EQ(sent.headers.get("Authorization"), "Bearer k1");

  service.reply("POST", "/orgs", {.status = 200, .body = "created ok"});
  auto plain = call("jorv_org_create", R"({"name":"Acme"})");
  EXPECT_FALSE(plain.isError);
  EXPECT_EQ(compact(plain), R"({"raw_output":"created ok"})");

  auto recs = records();
  // Only the 409 and 200 calls emit; the blank-name and unset-URL refusals return earlier.
  ASSERT_EQ(recs.size(), 2u);  // not for the refusals before the call
  EXPECT_EQ(recs[0]["predicate"]["action"]["type"], "tool_invocation");
  EXPECT_EQ(recs[0]["predicate"]["action"]["outcome_detail"], "status 409: exists");
}

TEST_F(ExtendedTools, AppRunArgumentsAndOutcomes) {
  // Validation fails before any program runs, so no stub answer is needed.
  EXPECT_EQ(call("jorv_app_run", R"({"name":"a"})").text, "Error: one of image, manifest_url, or app_id is required");
  stubs.answer("jorv-app", "up\n");
  auto ok = call("jorv_app_run", R"({"name":"a","image":"reg/x:1","manifest_url":"https://m","port":80,"detach":true})");
  EXPECT_EQ(compact(ok), R"({"app":"a","output":"up","status":"running"})");
  EXPECT_EQ(stubs.calls().back(), (Argv{"jorv", "app", "run", "--name", "a", "--image", "reg/x:1", "--manifest-url",
                                        "https://m", "--port", "80", "--detach"}));
  stubs.answer("jorv-app", "", "pull failed\n", 1);
  auto failed = call("jorv_app_run", R"({"name":"a","app_id":"c"})");
  EXPECT_TRUE(failed.isError);
  // Stdout was empty, so the failure answer has no stdout member.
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

  settings = platform::settings::Values{{"JORV_LEDGER_URL", service.url() + "//"}};
  service.replyJson("POST", "/v1/attest", 201, R"({"receipt":"r1"})");
  // The extra scheme replaces "slsa", and a bare "sha256:" passes the prefix check.
  auto ok = call("jorv_attest_submit", R"({"scheme":"slsa","image_digest":"sha256:","extra":{"scheme":"x","n":1}})");
  EXPECT_EQ(compact(ok), R"({"receipt":"r1"})");
  auto sent = service.requestsTo("/v1/attest").at(0);
  EXPECT_EQ(sent.body, R"({"image_digest":"sha256:","n":1,"scheme":"x"})");
  EXPECT_EQ(sent.headers.get("Authorization"), "");
  // Attestation submit emits nothing, even on success.
  EXPECT_TRUE(records().empty());
}

TEST_F(ExtendedTools, ComplianceScanFallsBackToTheProductTool) {
  // Exit status 127 from jorvainer triggers the retry with jorv.
  stubs.answer("jorvainer-comply", "", "no runtime\n", 127);
  stubs.answer("jorv-comply", R"({"image_digest":"sha256:other","cves":0})");
  auto r = call("jorv_compliance_scan", R"({"image_digest":"sha256:ab","framework":"hipaa"})");
  // The digest from the tool's output overrides the requested one.
  EXPECT_EQ(compact(r), R"({"cves":0,"image_digest":"sha256:other"})");
  auto calls = stubs.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Argv{"jorvainer", "comply", "check", "--json", "sha256:ab", "--framework", "hipaa"}));
  EXPECT_EQ(calls[1][0], "jorv");
  // jorv now fails too, so its stderr becomes the error text.
  stubs.answer("jorv-comply", "", "also missing\n", 1);
  EXPECT_EQ(call("jorv_compliance_scan", R"({"image_digest":"sha256:ab"})").text,
            "compliance scan failed: also missing");
}

TEST_F(ExtendedTools, FIPSStatusFromTheNodeAPIOrTheRuntimeTool) {
  settings = platform::settings::Values{{"JORV_FIPS_API_URL", service.url() + "/fips?x=1"}};
  service.replyJson("GET", "/fips", 200, R"({"fips_build":true})");
  auto api = call("jorv_fips_status", R"({"node":"node a"})");
  EXPECT_EQ(compact(api), R"({"fips_build":true})");
  // The node joins the existing query with "&", and its space is encoded as "+".
  EXPECT_EQ(service.requestsTo("/fips").at(0).query, "x=1&node=node+a");

  // Empty settings send the next call down the CLI path.
  settings = platform::settings::Values{};
  stubs.answer("jorvainer-version", "", "jorvainer: not found\n", 127);
  auto cli = call("jorv_fips_status", R"({})");
  EXPECT_TRUE(cli.isError);
  Value v = platform::json::decodeBody(cli.text).value();
  EXPECT_EQ(v["fips_build"], false);
  EXPECT_EQ(v["backend"], "cli");
  EXPECT_EQ(v["note"], "jorvainer CLI unavailable on this host; configure JORV_FIPS_API_URL to query a node directly");
}

}  // namespace
}  // namespace ostrel::mcpserver
