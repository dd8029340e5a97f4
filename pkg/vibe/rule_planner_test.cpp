/*
 * Pins the rule planner's output word for word. It covers how the effective goal is chosen, the
 * design proposal and its 80-byte goal cut, the switch of later stages to the session goal once a
 * design step is recorded, and the observe, manage and done proposals. The expected names,
 * versions, sizes and env counts come from express::AnalyzeIntent with kHosting, so a change to
 * those profiles shows up here.
 */
#include "pkg/vibe/rule_planner.hpp"

#include <gtest/gtest.h>

namespace ostrel::vibe {
namespace {

namespace json = platform::json;

const express::Hosting kHosting{"apps.test", ".svc.test"};

// Only id and goal are set, with no steps and no workload id, so every plan starts before any
// design.
Session session(std::string goal) {
  Session s;
  s.id = "vibe-1";
  s.goal = std::move(goal);
  return s;
}

// Throws, and so fails the test, when "plan" is absent or holds JSON instead of an attached plan.
const express::ExpressPlan& planOf(const Action& a) { return *std::get<PlanRef>(a.params.at("plan")); }
std::string textOf(const Action& a, std::string_view key) { return *a.textParam(key); }

TEST(RulePlanner, EffectiveGoalIsTheAskUnlessBlank) {
  const Session s = session("a postgres database");
  struct Case {
    std::string_view ask, goal;
  };
  // Both kinds of blank ask fall back to the goal; a non-blank ask keeps its surrounding spaces.
  for (const Case& c : std::initializer_list<Case>{{"", "a postgres database"},
                                                   {" \t ", "a postgres database"},
                                                   {" a redis cache ", " a redis cache "}}) {
    EXPECT_EQ(effectiveGoal(s, c.ask), c.goal) << "ask " << c.ask;
  }
}

TEST(RulePlanner, DesignFollowsTheAskAndCutsLongGoalsAt80Bytes) {
  const RulePlanner planner(kHosting);
  Proposal p = planner.PlanStage(session("a postgres database"), Stage::design, "a redis cache");
  ASSERT_TRUE(p.action);
  const Action& a = *p.action;
  EXPECT_EQ(a.kind, ActionKind::designPlan);
  EXPECT_EQ(a.stage, Stage::design);
  EXPECT_EQ(a.summary, "Build a Redis workload (7.2, Small).");
  // Only the goal and profile name are quoted; the security text is appended from the plan itself.
  EXPECT_EQ(a.rationale, "Detected intent \"a redis cache\" \xE2\x86\x92 curated profile \"Redis\" on base. " +
                             planOf(a).Security);
  EXPECT_EQ(textOf(a, "intent"), "a redis cache");
  EXPECT_EQ(planOf(a).Name, "Redis");
  EXPECT_EQ(p.narration, "I'll design a Redis workload for you. " + planOf(a).Description +
                             " Confirm to lock the design, or tell me to adjust it.");

  struct Case {
    std::string goal, shown;
  };
  // Cases: exactly 80 bytes is shown whole, 81 bytes become 80 plus the ellipsis, and a cut
  // through a two-byte character leaves its lead byte, which the quoting escapes.
  const std::string eighty(80, 'g');
  // A cut inside "é" (two bytes at 80 and 81) leaves a lone byte, shown escaped.
  const std::string split = std::string(79, 'g') + "\xC3\xA9tail";
  for (const Case& c : std::vector<Case>{{eighty, "\"" + eighty + "\""},
                                         {eighty + "h", "\"" + eighty + "\xE2\x80\xA6\""},
                                         {split, "\"" + std::string(79, 'g') + "\\xc3\xE2\x80\xA6\""}}) {
    Proposal long_ = planner.PlanStage(session(c.goal), Stage::design, "");
    EXPECT_TRUE(long_.action->rationale.starts_with("Detected intent " + c.shown + " \xE2\x86\x92")) << long_.action->rationale;
    // The intent parameter always holds the whole goal, never the cut one.
    EXPECT_EQ(textOf(*long_.action, "intent"), c.goal);
  }
}

TEST(RulePlanner, LaterStagesPlanFromTheGoalOnceTheDesignIsLocked) {
  const RulePlanner planner(kHosting);
  Session s = session("a postgres database");
  // With no design step yet, scaffold plans from the ask, so the plan is Redis rather than the
  // session's PostgreSQL.
  Proposal before = planner.PlanStage(s, Stage::scaffold, "a redis cache");
  EXPECT_EQ(planOf(*before.action).Name, "Redis");

  // A step of kind designPlan with nothing else set is enough to lock the design.
  s.steps.push_back({.seq = 1, .kind = ActionKind::designPlan});
  struct Case {
    Stage stage;
    ActionKind kind;
    std::string summary, narrationStart;
  };
  for (const Case& c : std::vector<Case>{
           {Stage::scaffold, ActionKind::scaffoldManifest, "Scaffold the PostgreSQL manifest + 3 env var(s).",
            "Scaffolding the manifest for PostgreSQL. It runs on Small with 1 GB storage."},
           {Stage::build, ActionKind::buildImage, "Build & sign the PostgreSQL image on a curated base.",
            "Building PostgreSQL on a curated base."},
           {Stage::deploy, ActionKind::deployWorkload, "Deploy PostgreSQL to Jorvainer/JorvVisor.",
            "Ready to deploy PostgreSQL."}}) {
    Proposal p = planner.PlanStage(s, c.stage, "a redis cache");
    ASSERT_TRUE(p.action);
    EXPECT_EQ(p.action->kind, c.kind);
    EXPECT_EQ(p.action->stage, c.stage);
    EXPECT_EQ(p.action->summary, c.summary);
    EXPECT_TRUE(p.narration.starts_with(c.narrationStart)) << p.narration;
    // The intent still reports the ask while the plan follows the session goal, so the two can
    // disagree.
    EXPECT_EQ(textOf(*p.action, "intent"), "a redis cache");
    EXPECT_EQ(planOf(*p.action).Name, "PostgreSQL");
  }
}

TEST(RulePlanner, ObserveManageAndDone) {
  const RulePlanner planner(kHosting);
  Session s = session("a postgres database");
  Proposal observe = planner.PlanStage(s, Stage::observe, "ignored");
  EXPECT_EQ(observe.action->kind, ActionKind::observeSnapshot);
  EXPECT_EQ(observe.action->summary, "Snapshot status + recent logs.");
  // The workload id was never set, so it is attached as an empty string, and it is the only
  // parameter.
  EXPECT_EQ(textOf(*observe.action, "workload_id"), "");
  EXPECT_EQ(observe.action->params.size(), 1u);

  s.workloadID = "pg-1";
  Proposal manage = planner.PlanStage(s, Stage::manage, "");
  EXPECT_EQ(manage.action->kind, ActionKind::manageAction);
  EXPECT_EQ(textOf(*manage.action, "workload_id"), "pg-1");
  EXPECT_EQ(textOf(*manage.action, "op"), "status");
  EXPECT_EQ(manage.narration,
            "It's live. Tell me what to do next: restart, stop, scale, or destroy \xE2\x80\x94 or describe a new "
            "workload to start fresh.");

  // Done ignores the ask and proposes nothing.
  Proposal done = planner.PlanStage(s, Stage::done, "anything");
  EXPECT_FALSE(done.action);
  EXPECT_EQ(done.narration, "All set. Describe a new workload whenever you're ready.");
}

}  // namespace
}  // namespace ostrel::vibe
