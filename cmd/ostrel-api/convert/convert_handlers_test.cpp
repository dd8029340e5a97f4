/*
 * Tests the Dockerfile conversion handler with a real meter, workspace store and audit logger, the
 * store writing under a temp directory, all timed by the system clock. Requests come from a fixed
 * client address and may carry a workspace in their context. The cases cover the failure replies
 * and their status codes, and the key order of a successful reply. They also cover the fips and
 * profile options, a demo signature checked with openssl over the canonical manifest, and large
 * replies sent in pieces. Finally they check workspace recording against anonymous use.
 */
#include "cmd/ostrel-api/convert/convert_handlers.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "pkg/converter/demo_signature.hpp"
#include "tests/kit/signing_test_keys.hpp"
#include "internal/auth/auth.hpp"
#include "ledger/canon/canon.hpp"
#include "platform/http/recorder.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::convert {
namespace {

using platform::http::ResponseRecorder;
using Json = nlohmann::ordered_json;

const std::string kDockerfile = "FROM alpine:3.19\nRUN apk add curl\nCMD [\"sh\"]\n";

std::string convertBody(std::string_view options = "") {
  Json body = Json::object();
  body["content"] = kDockerfile;
  if (!options.empty()) body["options"] = Json::parse(options);
  return body.dump();
}

class ConvertDockerfile : public ::testing::Test {
 protected:
  // dir is declared before store, so dir.path() is valid when store is built, because members are
  // initialised in declaration order.
  ConvertDockerfile()
      : meter([] { return std::chrono::system_clock::now(); }),
        store(dir.path(), [] { return std::chrono::system_clock::now(); }),
        auditLog(100, false, [] { return std::chrono::system_clock::now(); }),
        handler(handleConvertDockerfile(std::make_shared<platform::settings::Values>(), meter, store, auditLog)) {}

  // Rebuilds the handler with a fresh demo signing key, whose path it returns.
  std::filesystem::path useDemoKey() {
    auto key = dir.path() / "demo.pem";
    EXPECT_TRUE(testkeys::makeKey(testkeys::KeyKind::p256Sec1, key));
    // The handler is rebuilt with settings that name the new key file under kDemoSigningKeyEnv.
    // The meter, store and audit log stay the same.
    handler = handleConvertDockerfile(std::make_shared<platform::settings::Values>(
                                          platform::settings::Values{{converter::kDemoSigningKeyEnv, key.string()}}),
                                      meter, store, auditLog);
    return key;
  }

  ResponseRecorder post(std::string body, std::shared_ptr<const auth::Workspace> ws = nullptr) {
    auto r = platform::http::newRequest("POST", "/api/v1/convert/dockerfile", std::move(body), "198.51.100.7:4000");
    // The workspace is attached to the request context, which is where the handler reads it.
    if (ws) r.ctx = auth::withWorkspace(r.ctx, std::move(ws));
    ResponseRecorder w;
    handler(w, r);
    return w;
  }

  std::vector<audit::Entry> toolCalls() const {
    audit::QueryFilter f;
    f.action = "mcp.tool_call";
    return auditLog.Query(f);
  }

  testkeys::TempDir dir;
  metering::Meter meter;
  workspace::Store store;
  audit::Logger auditLog;
  platform::http::Handler handler;
};

TEST_F(ConvertDockerfile, Failures) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string code, message;
  };
  // 3 MiB is over the 2 MiB limit. In over_limit a string value runs past the limit, giving 413.
  // In syntax_error_before_limit the "5x" fails first, giving 400 even though the body is
  // oversized.
  const std::string big(3 << 20, 'a');
  const Case cases[] = {
      {"over_limit", R"({"content":")" + big + R"("})", 413, "TOO_LARGE", "Request body exceeds 2 MB limit"},
      {"syntax_error_before_limit", R"({"content":5x)" + big, 400, "INVALID_JSON", "Could not parse request body"},
      {"truncated", R"({"content":"FROM a)", 400, "INVALID_JSON", "Could not parse request body"},
      {"empty_body", "", 400, "INVALID_JSON", "Could not parse request body"},
      {"array", "[]", 400, "INVALID_JSON", "Could not parse request body"},
      {"content_wrong_type", R"({"content":5})", 400, "INVALID_JSON", "Could not parse request body"},
      {"option_wrong_type", R"({"content":"FROM a","options":{"fips":"yes"}})", 400, "INVALID_JSON",
       "Could not parse request body"},
      {"no_content", "{}", 400, "EMPTY_CONTENT", "Dockerfile content is required"},
      {"null_body", "null", 400, "EMPTY_CONTENT", "Dockerfile content is required"},
      // Blank lines are not empty content: the converter reads them and finds no FROM.
      {"blank_content_goes_to_converter", R"({"content":"  \n "})", 422, "PARSE_ERROR",
       "no FROM instruction found \u2014 is this a valid Dockerfile?"},
      {"no_from", R"({"content":"RUN echo hi\n"})", 422, "PARSE_ERROR",
       "no FROM instruction found \u2014 is this a valid Dockerfile?"},
  };
  for (const Case& c : cases) {
    auto w = post(c.body);
    EXPECT_EQ(w.code(), c.status) << c.name;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(w.body(), R"({"success":false,"error":{"code":")" + c.code + R"(","message":")" + c.message + "\"}}\n")
        << c.name;
  }
  // Every request was counted, before its body was read.
  EXPECT_EQ(meter.Stats().totalConversions, static_cast<std::int64_t>(std::size(cases)));
}

TEST_F(ConvertDockerfile, ContentOnlyConvertsWithoutOptionsOrSignature) {
  auto w = post(convertBody());
  ASSERT_EQ(w.code(), 200) << w.body();
  Json reply = Json::parse(w.body());
  std::vector<std::string> keys;
  for (auto& [k, v] : reply.items()) keys.push_back(k);
  // ordered_json keeps the reply's member order, so this checks that "success" comes before
  // "result".
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "result"}));
  EXPECT_EQ(reply["success"], true);
  const Json& manifest = reply["result"]["manifest"];
  EXPECT_EQ(manifest["source_image"], "alpine");
  EXPECT_FALSE(manifest["security"].value("fips_mode", false));
  EXPECT_FALSE(manifest["metadata"].contains("annotations") &&
               manifest["metadata"]["annotations"].contains(kProfileAnnotation));
}

TEST_F(ConvertDockerfile, OptionsAppliedAndSignatureCoversThem) {
  const auto key = useDemoKey();
  auto w = post(convertBody(R"({"fips":true,"profile":"strict","annotate":true,"warnings":false})"));
  ASSERT_EQ(w.code(), 200) << w.body();
  Json reply = Json::parse(w.body());
  std::vector<std::string> keys;
  for (auto& [k, v] : reply.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "result", "signature"}));

  const Json& manifest = reply["result"]["manifest"];
  EXPECT_EQ(manifest["security"]["fips_mode"], true);
  EXPECT_EQ(manifest["metadata"]["annotations"][kProfileAnnotation], "strict");

  const Json& sig = reply["signature"];
  EXPECT_EQ(sig["algorithm"], "ecdsa-p256-sha256");
  EXPECT_EQ(sig["keyid"], "demo-key");
  EXPECT_EQ(sig["verified"], true);
  // The signature is checked over the canonical form of the manifest as returned, so it covers
  // fips_mode and the profile annotation set by the options.
  auto canonical = ledger::canon::CanonicalizeObject(manifest.dump());
  ASSERT_TRUE(canonical.ok());
  EXPECT_TRUE(testkeys::opensslVerifies(key, *canonical, sig["sig"].get<std::string>(), dir.path()));
}

TEST_F(ConvertDockerfile, LargeRepliesGoOutAsTheyAreEncoded) {
  useDemoKey();
  // One annotation of about 300 bytes per RUN: the second reply is many pieces of 64 KiB.
  for (const std::size_t runs : {std::size_t{1}, std::size_t{5000}}) {
    std::string content = "FROM a\n";
    for (std::size_t i = 0; i < runs; ++i) content += "RUN\n";
    auto w = post(Json{{"content", content}}.dump());
    ASSERT_EQ(w.code(), 200) << runs;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    // A reply that fits one piece is sent whole, with its length.
    EXPECT_EQ(w.sentHeaders().get("Content-Length"), runs == 1 ? std::to_string(w.body().size()) : "") << runs;
    EXPECT_TRUE(w.body().ends_with("}\n"));
    Json reply = Json::parse(w.body());
    std::vector<std::string> keys;
    for (auto& [k, v] : reply.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "result", "signature"})) << runs;
    EXPECT_EQ(reply["result"]["annotations"].size(), runs + 1);
  }
}

TEST_F(ConvertDockerfile, BodyOverLimitAfterACompleteValueConverts) {
  // A complete object followed by 3 MiB of spaces still converts, because the limit only answers
  // 413 when the first JSON value runs past it.
  auto w = post(convertBody() + std::string(3 << 20, ' '));
  EXPECT_EQ(w.code(), 200) << w.body().substr(0, 200);
}

TEST_F(ConvertDockerfile, RecordsForTheWorkspace) {
  auto ws = std::make_shared<const auth::Workspace>(auth::Workspace{"ws-1", "Team"});
  auto w = post(convertBody(), ws);
  ASSERT_EQ(w.code(), 200) << w.body();
  Json result = Json::parse(w.body())["result"];
  const std::string id = result["manifest"]["id"];

  auto records = store.ListManifests("ws-1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, id);
  EXPECT_EQ(records[0].sourceImage, "alpine");
  // The stored confidence must equal the one in the reply, since both come from the same
  // conversion result.
  EXPECT_EQ(records[0].confidence, result["confidence"].get<std::int64_t>());

  auto events = toolCalls();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].outcome, "success");
  EXPECT_EQ(events[0].actorId, "ws-1");
  EXPECT_EQ(events[0].resourceType, "conversion");
  EXPECT_EQ(events[0].resourceId, id);
  EXPECT_EQ(events[0].detail, "dockerfile converted");
  EXPECT_EQ(events[0].metadata, (std::map<std::string, std::string>{{"sourceImage", "alpine"},
                                                                    {"workspace", "ws-1"}}));
  EXPECT_EQ(meter.StatsForWorkspace("ws-1").first, 1);
}

TEST_F(ConvertDockerfile, AnonymousConversionIsAuditedButNotStored) {
  auto w = post(convertBody());
  ASSERT_EQ(w.code(), 200) << w.body();
  auto events = toolCalls();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].actorId, "anonymous");
  EXPECT_EQ(events[0].metadata.at("workspace"), "anonymous");
  // The directory stays empty, which shows an anonymous conversion writes nothing to the store.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(meter.Stats().totalConversions, 1);
}

}  // namespace
}  // namespace ostrel::app::convert
