#include "cmd/ostrel-api/express/analyze.hpp"

#include <gtest/gtest.h>

#include "pkg/aicompliance/emitter.hpp"
#include "pkg/aicompliance/label.hpp"
#include "platform/http/recorder.hpp"
#include "platform/log/log.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::app::express {
namespace {

namespace http = platform::http;
using platform::json::Value;

const std::string kLabel = std::string(R"("ai_disclosure":")") + std::string(aicompliance::kDisclosure) +
                           R"(","ai_generated":true,"ai_label":"AI-generated suggestion",)";

class Analyze : public ::testing::Test {
 protected:
  tests::kit::RecordingServer ledger_;

  ai::Advisor advisor(bool attested) {
    aicompliance::EmitterSettings s;
    if (attested) {
      ledger_.replyJson("POST", "/v1/attest", 201, R"({"digest":"sha256:stored","id":"7"})");
      s.url = ledger_.url();
    }
    return {"1.0.0", "", aicompliance::Emitter::New(platform::log::Logger("[ai-compliance] "), s).value()};
  }

  http::ResponseRecorder post(const std::string& body, bool attested = true) {
    auto h = handleExpressAnalyze(advisor(attested), ostrel::express::Hosting{"apps.test", ".svc.test"});
    http::ResponseRecorder w;
    auto r = http::newRequest("POST", "/api/v1/express/analyze", body);
    h(w, r);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    return w;
  }
};

TEST_F(Analyze, BadBodiesAndBlankIntents) {
  const struct {
    std::string body, code;
  } cases[] = {
      {"{", "INVALID_JSON"},
      {"[]", "INVALID_JSON"},
      {R"({"intent":42})", "INVALID_JSON"},
      {std::string(R"({"intent":")") + std::string(kMaxAnalyzeBody, 'a') + "\"}", "INVALID_JSON"},
      {"null", "EMPTY_INTENT"},
      {R"({"intent":"  \t"})", "EMPTY_INTENT"},
      {R"({"intent":"","manifest":null})", "EMPTY_INTENT"},
      {R"({"intent":" ","manifest":[1,2]})", "EMPTY_INTENT"},
      {R"({"manifest":"text"})", "EMPTY_INTENT"},
  };
  for (const auto& c : cases) {
    auto w = post(c.body, false);
    EXPECT_EQ(w.code(), 400) << c.body.substr(0, 40);
    const std::string message = c.code == "INVALID_JSON" ? "Could not parse request body" : "Intent text is required";
    EXPECT_EQ(w.body(), R"({"success":false,"error":{"code":")" + c.code + R"(","message":")" + message + "\"}}\n")
        << c.body.substr(0, 40);
  }
  EXPECT_EQ(ledger_.count(), 0u);  // nothing attested for a refused request
}

TEST_F(Analyze, ManifestRoadIgnoresTheIntent) {
  auto w = post(R"({"intent":"a firefox desktop","manifest":{}})");
  ASSERT_EQ(w.code(), 200);
  EXPECT_EQ(w.body().substr(0, w.body().find("\"result\"")),
            "{" + kLabel + R"("attestation_digest":"sha256:stored","oversight":"advisory",)");
  auto v = platform::json::decodeBody(w.body());
  EXPECT_EQ((*v)["result"]["name"], "Converted Workload");
  EXPECT_EQ((*v)["result"]["version"], "latest");
  EXPECT_FALSE(v->contains("is_desktop"));
  ASSERT_EQ(ledger_.requestsTo("/v1/attest").size(), 1u);
  EXPECT_NE(ledger_.requestsTo("/v1/attest")[0].body.find("advisor.analyze_manifest"), std::string::npos);
}

TEST_F(Analyze, IntentRoadWithAndWithoutDesktopKeys) {
  const struct {
    std::string intent;
    bool desktop;
  } cases[] = {
      {"An observability stack for our services", true},
      {"back-office tools", true},
      {"A trading dashboard with real-time market data and low-latency remote display", true},
      {"I need a postgres database", false},
  };
  for (const auto& c : cases) {
    auto w = post(R"({"intent":")" + c.intent + R"(","manifest":null})");
    ASSERT_EQ(w.code(), 200) << c.intent;
    const std::string desktop =
        c.desktop ? R"("deployment_mode":"desktop","device_requirements":{"audio":true,"display":true,"gpu":"recommended"},"is_desktop":true,)"
                  : "";
    EXPECT_EQ(w.body().substr(0, w.body().find("\"result\"")),
              "{" + kLabel + R"("attestation_digest":"sha256:stored",)" + desktop + R"("oversight":"advisory",)")
        << c.intent;
    EXPECT_TRUE(w.body().ends_with("},\"success\":true}\n")) << c.intent;
  }
}

TEST_F(Analyze, NoDigestNoDigestKey) {
  auto w = post(R"({"intent":"redis cache"})", false);
  ASSERT_EQ(w.code(), 200);
  EXPECT_EQ(w.body().find("attestation_digest"), std::string::npos);
  EXPECT_EQ(w.body().substr(0, w.body().find("\"result\"")), "{" + kLabel + R"("oversight":"advisory",)");
}

}  // namespace
}  // namespace ostrel::app::express
