/*
 * Tests the ledger step emitter against a recording HTTP server: which settings yield an emitter,
 * the exact labels and payload of flow and enterprise records, and how refused, late or clientless
 * submissions leave a step unanchored. The fixture fixes the clock at kT0 so occurred_at is known,
 * and sentRecord checks that exactly one request reached the artifacts path with the bearer key
 * and the compliance-label type.
 */
#include "pkg/vibe/tl_emitter.hpp"

#include <gtest/gtest.h>

#include "ledger/ledger/http_client.hpp"
#include "platform/json/json.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::vibe {
namespace {

namespace json = platform::json;
namespace kit = tests::kit;
using namespace std::chrono_literals;

const platform::TimePoint kT0 = platform::TimePoint(1765720648s);
const std::string kArtifacts = "/v1/artifacts";

TEST(TLSettings, PrimaryThenTessaryNamesTrimmedBlankIsUnset) {
  struct Case {
    platform::settings::Values env;
    std::string url, key;
    bool emitter;
  };
  // In the third case a blank primary URL falls back to the alternate name while the primary key
  // still wins; in the last two the key or the URL is missing, so NewTLEmitter returns none.
  const std::vector<Case> cases = {
      {{{"LEDGER_URL", " http://l "}, {"LEDGER_API_KEY", "k"}}, "http://l", "k", true},
      {{{"TESSARYLEDGER_URL", "http://t"}, {"TESSARYLEDGER_API_KEY", " tk "}}, "http://t", "tk", true},
      {{{"LEDGER_URL", "  "}, {"TESSARYLEDGER_URL", "http://t"}, {"LEDGER_API_KEY", "k"}}, "http://t", "k", true},
      {{{"LEDGER_URL", "http://l"}, {"LEDGER_API_KEY", "   "}}, "http://l", "", false},
      {{{"LEDGER_API_KEY", "k"}}, "", "k", false}};
  for (const Case& c : cases) {
    const TLSettings s = TLSettings::read(c.env);
    EXPECT_EQ(s.url, c.url);
    EXPECT_EQ(s.apiKey, c.key);
    EXPECT_EQ(NewTLEmitter(s) != nullptr, c.emitter) << c.url;
  }
}

class TLEmitterTest : public ::testing::Test {
 protected:
  TLEmitter emitter(std::chrono::milliseconds timeout = kEmitTimeout) {
    // Each call builds a new emitter whose HTTP client targets this test's server, with the clock
    // fixed at kT0.
    return TLEmitter(ledger::NewHTTPClient(ledger_.url(), "key-1"), [] { return kT0; }, timeout);
  }
  static Session session(std::string_view mode) {
    Session s;
    s.id = "vibe-abc";
    s.mode = NormalizeMode(mode);
    s.posture = PostureFor(mode);
    return s;
  }
  // A deploy marked irreversible, with an empty workload ID and a non-empty result, so the flow
  // record shows what a non-rich posture drops.
  Step step() const {
    return {.seq = 3, .stage = Stage::deploy, .kind = ActionKind::deployWorkload, .summary = "Deploy X.",
            .result = "Deployed x (running)", .workloadID = "", .irreversible = true};
  }
  json::Value sentRecord() {
    auto reqs = ledger_.requestsTo(kArtifacts);
    EXPECT_EQ(reqs.size(), 1u);
    if (reqs.empty()) return {};
    EXPECT_EQ(reqs[0].headers.get("Authorization"), "Bearer key-1");
    EXPECT_EQ(reqs[0].headers.get("X-Artifact-Type"), "compliance-label");
    return *json::decodeBody(reqs[0].body);
  }

  kit::RecordingServer ledger_;
};

TEST_F(TLEmitterTest, FlowRecordCarriesNoResultNorPosture) {
  ledger_.replyJson("POST", kArtifacts, 200, R"({"digest":"d"})");
  const Anchor a = emitter().EmitStep(session("flow"), step());
  EXPECT_EQ(a.ledgerRef, "vibe:vibe-abc:3");
  EXPECT_TRUE(a.anchored);
  const json::Value rec = sentRecord();
  EXPECT_EQ(rec["manifest_digest"], "vibe:vibe-abc:3");
  EXPECT_EQ(rec["producer"], "jorvostrel-vibe");
  // The label carries workload_id as "", while the payload below has neither workload_id nor
  // result, and no posture labels appear.
  EXPECT_EQ(json::encode(rec["labels"]),
            R"({"vibe.kind":"deploy.workload","vibe.mode":"flow","vibe.seq":3,"vibe.session_id":"vibe-abc",)"
            R"("vibe.stage":"deploy","vibe.workload_id":""})"
            "\n");
  EXPECT_EQ(rec["metadata"]["payload"],
            R"({"session_id":"vibe-abc","seq":3,"stage":"deploy","kind":"deploy.workload","summary":"Deploy X.",)"
            R"("mode":"flow","occurred_at":"2025-12-14T13:57:28Z"})");
}

TEST_F(TLEmitterTest, EnterpriseRecordCarriesResultFlagsAndPostureLabels) {
  ledger_.replyJson("POST", kArtifacts, 200, R"({"digest":"d"})");
  Step s = step();
  s.workloadID = "x";
  // With the flag now false, the enterprise payload still writes "irreversible":false: rich
  // records include the flags whatever their value.
  s.irreversible = false;
  EXPECT_TRUE(emitter().EmitStep(session("enterprise"), s).anchored);
  const json::Value rec = sentRecord();
  EXPECT_EQ(rec["labels"]["vibe.posture.block_irreversible"], true);
  EXPECT_EQ(rec["labels"]["vibe.posture.confirm_per_step"], true);
  EXPECT_EQ(rec["labels"]["vibe.posture.rich_payload"], true);
  EXPECT_EQ(rec["labels"]["vibe.workload_id"], "x");
  EXPECT_EQ(rec["metadata"]["payload"],
            R"({"session_id":"vibe-abc","seq":3,"stage":"deploy","kind":"deploy.workload","summary":"Deploy X.",)"
            R"j("result":"Deployed x (running)","workload_id":"x","mode":"enterprise",)j"
            R"("occurred_at":"2025-12-14T13:57:28Z","irreversible":false,"block_irreversible":true,)"
            R"("confirm_per_step":true})");
}

TEST_F(TLEmitterTest, RefusedOrLateRecordsLeaveTheStepUnanchored) {
  struct Case {
    std::string name;
    kit::CannedReply reply;
  };
  // The late reply comes after 2 s while the emitter gets a 300 ms timeout, so that submission
  // fails on its deadline rather than on a status; both failures log the "ledger: " error prefix.
  for (const Case& c : std::vector<Case>{{"500", {.status = 500, .body = R"({"error":"down"})"}},
                                         {"late", {.status = 200, .body = "{}", .delay = 2s}}}) {
    SCOPED_TRACE(c.name);
    ledger_.clearRequests();
    ledger_.reply("POST", kArtifacts, c.reply);
    kit::LogCapture log;
    const Anchor a = emitter(300ms).EmitStep(session("flow"), step());
    EXPECT_EQ(a.ledgerRef, "vibe:vibe-abc:3");
    EXPECT_FALSE(a.anchored);
    EXPECT_NE(log.text().find("vibe: TL emission failed (non-fatal) session=vibe-abc seq=3 err=ledger: "),
              std::string::npos)
        << log.text();
  }
  // An emitter without a client sends nothing and logs nothing.
  kit::LogCapture log;
  // With a null client, EmitStep returns before reading the clock or building a record.
  EXPECT_FALSE(TLEmitter(nullptr).EmitStep(session("flow"), step()).anchored);
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace ostrel::vibe
