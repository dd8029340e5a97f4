/*
 * Tests for the session module: mode normalization and postures, the irreversibility check,
 * converting client parameters, and the JSON form of sessions and actions. Each test builds plain
 * values, calls one free function and compares the result or the exact encoded text, so the
 * expected strings fix both member order and number formatting.
 */
#include "pkg/vibe/session.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"

namespace ostrel::vibe {
namespace {

namespace json = platform::json;
using namespace std::chrono_literals;

const platform::TimePoint kT0 = platform::TimePoint(1765720648s);  // 2025-12-14T13:57:28Z

// Every mode, known or not, yields BlockIrreversible; only "enterprise" turns on ConfirmPerStep,
// RichTLPayload and PreferDeterministic, and both engineer spellings show the raw action.
TEST(Mode, NormalizedWithItsPosture) {
  struct Case {
    std::string_view in, mode;
    bool confirmPerStep, showRaw, rich, deterministic;
  };
  for (const Case& c : std::initializer_list<Case>{{" Expert ", "engineer", false, true, false, false},
                                                   {"ENGINEER", "engineer", false, true, false, false},
                                                   {"enterprise", "enterprise", true, true, true, true},
                                                   {"guided", "flow", false, false, false, false},
                                                   {"beginner", "flow", false, false, false, false},
                                                   {"", "flow", false, false, false, false},
                                                   {"chaos", "flow", false, false, false, false}}) {
    EXPECT_EQ(NormalizeMode(c.in), c.mode) << c.in;
    // PostureFor gets the raw input, not the normalized mode, so " Expert " must still give the
    // engineer posture.
    const VerificationPosture p = PostureFor(c.in);
    EXPECT_TRUE(p.BlockIrreversible) << c.in;
    EXPECT_EQ(p.ConfirmPerStep, c.confirmPerStep) << c.in;
    EXPECT_EQ(p.ShowRawAction, c.showRaw) << c.in;
    EXPECT_EQ(p.RichTLPayload, c.rich) << c.in;
    EXPECT_EQ(p.PreferDeterministic, c.deterministic) << c.in;
  }
}

// A null action is reversible, a deploy is irreversible without any parameters, and a manage
// action depends on its "op" text alone.
TEST(IsIrreversible, DeployAndDestructiveManageOps) {
  EXPECT_FALSE(IsIrreversible(nullptr));
  Action deploy{.kind = ActionKind::deployWorkload};
  EXPECT_TRUE(IsIrreversible(&deploy));
  struct Case {
    json::Value op;
    bool irreversible;
  };
  for (const Case& c : std::initializer_list<Case>{{"stop", true},
                                                   {" Stop", true},
                                                   {"DESTROY", true},
                                                   {"delete", true},
                                                   {"restart", false},
                                                   {"status", false},
                                                   {1, false}}) {
    // " Stop" and "DESTROY" exercise the trim and case folding; the number 1 is not text, so it
    // counts as reversible.
    Action manage{.kind = ActionKind::manageAction};
    manage.params.emplace("op", jsonParam(c.op));
    EXPECT_EQ(IsIrreversible(&manage), c.irreversible) << c.op.dump();
  }
}

TEST(ParamsFromJson, KeepsWhatAClientSentInItsSessionForm) {
  // The input lists "b" before "a" and mixes 2.0 with 1e21; the expected text has keys sorted at
  // both levels, 2.0 written as 2 and 1e21 as 1e+21.
  auto v = json::decodeBody(R"({"b":{"z":1,"a":[2.0,{"y":1e21,"x":1.5}]},"a":"t"})");
  ASSERT_TRUE(v);
  auto params = paramsFromJson(*v);
  ASSERT_TRUE(params);
  Action a{.kind = ActionKind::noop, .stage = Stage::build, .summary = "s", .rationale = "r", .params = *params};
  EXPECT_EQ(json::encode(toJson(a)),
            R"({"kind":"noop","stage":"build","summary":"s","rationale":"r","params":{"a":"t","b":{"a":[2,{"x":1.5,"y":1e+21}],"z":1}}})"
            "\n");
  // Numbers are doubles, as a client's numbers are.
  EXPECT_TRUE((*jsonOf(params->at("b")))["z"].is_number_float());
  // A parameter holding an express plan has no JSON value, so jsonOf yields nullptr instead of
  // converting it.
  EXPECT_EQ(jsonOf(Param(std::make_shared<const express::ExpressPlan>())), nullptr);
  // Null means "no parameters" and gives an empty map, while an array or a string gives no map at
  // all.
  EXPECT_TRUE(paramsFromJson(json::Value(nullptr))->empty());
  EXPECT_FALSE(paramsFromJson(json::Value::array()));
  EXPECT_FALSE(paramsFromJson(json::Value("x")));
}

TEST(ParamsFromJson, DeepNestingIsSortedAtEveryLevel) {
  // {"p":{"b":1,"a":{"b":1,"a":...{"b":1,"a":{}}}}}, 1,000 levels: every level
  // comes back sorted with its number a double. (Deeper values are copied
  // recursively, which sanitizer builds' stack frames do not allow for.)
  constexpr int kDepth = 1000;
  // Each level of the body is {"b":1,"a":...}; the expected text closes each level with ,"b":1}
  // after its "a" member, so every level has to be reordered.
  std::string body = R"({"p":)", expected = body;
  for (int i = 0; i < kDepth; ++i) {
    body += R"({"b":1,"a":)";
    expected += R"({"a":)";
  }
  body += "{}";
  expected += "{}";
  for (int i = 0; i < kDepth; ++i) {
    body += "}";
    expected += R"(,"b":1})";
  }
  body += "}";
  expected += "}";
  auto v = json::decodeBody(body);
  ASSERT_TRUE(v);
  auto params = paramsFromJson(*v);
  ASSERT_TRUE(params);
  json::Value out = json::Value::object();
  // Only the "p" value is re-encoded, inside a fresh object, so the comparison covers the nested
  // value and not the map around it.
  out["p"] = *jsonOf(params->at("p"));
  EXPECT_EQ(json::encode(out), expected + "\n");
  EXPECT_TRUE((*jsonOf(params->at("p")))["b"].is_number_float());
}

// A fresh session: steps are written as null, while the empty workload ID, the absent proposal,
// the empty stage attempts, the absent nudge and the owner are all left out.
TEST(SessionJson, FieldOrderAndOmittedMembers) {
  Session s{.id = "vibe-1", .ownerID = "team-a", .goal = "g", .stage = Stage::design, .mode = "flow",
            .posture = PostureFor("flow")};
  s.transcript.push_back({Role::user, "g", Stage::design, kT0});
  s.createdAt = kT0;
  // 1500 ms past kT0 shows how fractions are written: "...:29.5Z" with trailing zeros dropped, and
  // a whole second has no fraction.
  s.updatedAt = kT0 + 1500ms;
  EXPECT_EQ(json::encode(toJson(s)),
            R"({"id":"vibe-1","goal":"g","stage":"design","mode":"flow","posture":{"confirm_per_step":false,)"
            R"("block_irreversible":true,"show_raw_action":false,"rich_tl_payload":false,"prefer_deterministic":false},)"
            R"("transcript":[{"role":"user","text":"g","stage":"design","created_at":"2025-12-14T13:57:28Z"}],)"
            R"("steps":null,"created_at":"2025-12-14T13:57:28Z","updated_at":"2025-12-14T13:57:29.5Z"})"
            "\n");

  s.workloadID = "w-1";
  // The step leaves result and workload ID empty; the expected text below omits both but writes
  // anchored and irreversible even when false.
  s.steps.push_back({.seq = 1, .stage = Stage::design, .kind = ActionKind::designPlan, .summary = "sum",
                     .ledgerRef = "vibe:vibe-1:1", .createdAt = kT0 + 120ms});
  auto plan = std::make_shared<const express::ExpressPlan>(express::ExpressPlan{.Name = "N", .Version = "1"});
  Action proposed{.kind = ActionKind::scaffoldManifest, .stage = Stage::scaffold, .summary = "x", .rationale = "y"};
  proposed.params.emplace("plan", plan);
  proposed.params.emplace("intent", jsonParam("i"));
  s.proposed = proposed;
  s.stageAttempts = {{Stage::scaffold, 1}, {Stage::build, 2}};
  s.nudge = Nudge{.stage = Stage::scaffold, .attempts = 3, .message = "m", .suggestions = {{"l", "ask"}}};
  const json::Value v = toJson(s);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "goal", "stage", "mode", "posture", "workload_id", "transcript",
                                            "steps", "proposed", "stage_attempts", "nudge", "created_at",
                                            "updated_at"}));
  EXPECT_EQ(json::encode(v["steps"]),
            R"([{"seq":1,"stage":"design","kind":"design.plan","summary":"sum","ledger_ref":"vibe:vibe-1:1",)"
            R"("anchored":false,"irreversible":false,"created_at":"2025-12-14T13:57:28.12Z"}])"
            "\n");
  // A map keyed by Stage iterates scaffold before build, yet the written object lists build first.
  EXPECT_EQ(json::encode(v["stage_attempts"]), "{\"build\":2,\"scaffold\":1}\n");
  EXPECT_EQ(json::encode(v["proposed"]["params"]["plan"]), json::encode(express::toJson(*plan)));
  // Params is a map sorted by key, so "intent" comes before "plan" whichever was added first.
  EXPECT_EQ(v["proposed"]["params"].begin().key(), "intent");
  EXPECT_EQ(json::encode(v["nudge"]),
            R"({"stage":"scaffold","attempts":3,"message":"m","suggestions":[{"label":"l","intent":"ask"}]})" "\n");
}

}  // namespace
}  // namespace ostrel::vibe
