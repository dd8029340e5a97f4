/*
 * Drives the orchestrator through its public calls with a rule-based planner, a fake executor that
 * answers or fails per action kind, a fake step emitter that refuses chosen sequence numbers, and
 * a clock that moves 1 ms at each reading, so each start, read or turn gets its own time. Each
 * test builds an orchestrator through the fixture's make(), or directly when it needs small
 * session caps or several threads. The start and turn helpers act as owner "team-a" and fail the
 * test on any error. Cases cover the stage lifecycle, irreversible acknowledgement, nudges, ledger
 * references, transcript and parameter bounds, ownership, expiry, eviction and per-session
 * locking.
 */
#include "pkg/vibe/orchestrator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <condition_variable>
#include <future>
#include <thread>

#include "pkg/vibe/rule_planner.hpp"
#include "platform/json/json.hpp"

namespace ostrel::vibe {
namespace {

namespace json = platform::json;
using namespace std::chrono_literals;

// A clock that moves 1 ms at each reading and can jump.
struct StepClock {
  // The time lives behind a shared_ptr so a test can jump it with `*clock_.t += ...` after the
  // orchestrator has taken its own copy of the clock function.
  std::shared_ptr<platform::TimePoint> t = std::make_shared<platform::TimePoint>(platform::TimePoint(1765720648s));
  platform::Clock clock() const {
    // Each reading advances the shared time, so two calls made back to back never share a
    // timestamp and least-recently-used order stays unambiguous. The reading takes no lock, so the
    // tests that use threads build with New's default clock instead.
    return [t = t] { return *t += 1ms; };
  }
};

// Runs nothing: answers per kind, fails the kinds listed in `failing`.
// Turns of different sessions call it at once.
struct FakeExecutor final : Executor {
  // `answers` and `failing` are set by the test between turns; `mu` guards only `ran`, which turns
  // of different sessions append to at once.
  std::map<ActionKind, Execution> answers;
  std::map<ActionKind, std::string> failing;
  mutable std::mutex mu;
  mutable std::vector<ActionKind> ran;
  Result<Execution> Execute(const Session&, const Action& a) const override {
    std::lock_guard lock(mu);
    ran.push_back(a.kind);
    // A listed failure wins over an answer; its message reappears in the transcript as "That step
    // failed: <message>. ...".
    if (auto f = failing.find(a.kind); f != failing.end()) return Error(f->second);
    if (auto r = answers.find(a.kind); r != answers.end()) return r->second;
    // With no answer set, the result is "ran <kind name>" and no workload is created.
    return Execution{"ran " + std::string(name(a.kind)), ""};
  }
};

// Accepts the steps whose seq is not in `refused`.
struct FakeEmitter final : StepEmitter {
  std::set<std::int64_t> refused;
  mutable std::mutex mu;
  mutable std::vector<Step> steps;
  Anchor EmitStep(const Session& s, const Step& step) const override {
    std::lock_guard lock(mu);
    steps.push_back(step);
    // The reference comes from the same ledgerRef helper the orchestrator exposes, so tests can
    // expect "vibe:<id>:<seq>"; `anchored` is false only for refused sequence numbers.
    return {ledgerRef(s.id, step.seq), !refused.contains(step.seq)};
  }
};

// Holds only the acknowledgement key; its value can be any JSON, which is what the acknowledgement
// cases vary.
Params acknowledge(json::Value v) {
  Params p;
  p.emplace("confirm_irreversible", jsonParam(std::move(v)));
  return p;
}

class OrchestratorTest : public ::testing::Test {
 protected:
  // Replaces any previous orchestrator and all its sessions, while exec_ and emitter_ outlive it,
  // so their `failing`, `ran`, `refused` and `steps` carry over between make() calls unless a test
  // clears them.
  Orchestrator& make(bool withEmitter = true) {
    o_ = New(std::make_shared<RulePlanner>(express::Hosting{"apps.test", ".svc.test"}), exec_,
             withEmitter ? emitter_ : nullptr, clock_.clock());
    return *o_;
  }
  Session start(std::string_view goal = "a postgres database", std::string_view mode = "flow") {
    auto s = o_->StartSession("team-a", goal, mode);
    EXPECT_TRUE(s) << s.error().message();
    // On failure an empty Session comes back so the test records the error and keeps running.
    return s ? *s : Session{};
  }
  Session turn(const Session& s, std::string_view intent, std::string_view ask = {}, const Params* p = nullptr) {
    auto r = o_->Turn("team-a", s.id, intent, ask, p);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Session{};
  }
  // Skips until the session stands at `stage`.
  Session skipTo(Session s, Stage stage) {
    while (s.stage != stage) s = turn(s, "skip");
    return s;
  }
  // Every session keeps its goal as the first line, so the transcript is never empty here.
  static std::string lastLine(const Session& s) { return s.transcript.back().text; }
  static std::int64_t attempts(const Session& s) {
    auto it = s.stageAttempts.find(s.stage);
    // A stage without attempts has no key in stageAttempts; this turns that into 0.
    return it == s.stageAttempts.end() ? 0 : it->second;
  }

  StepClock clock_;
  std::shared_ptr<FakeExecutor> exec_ = std::make_shared<FakeExecutor>();
  std::shared_ptr<FakeEmitter> emitter_ = std::make_shared<FakeEmitter>();
  std::unique_ptr<Orchestrator> o_;
};

// Whitespace around the goal is kept as given, while the mode " Expert " comes back as "engineer".
TEST_F(OrchestratorTest, NewSessionHasTheGoalTheDesignNarrationAndAProposal) {
  make();
  EXPECT_FALSE(o_->StartSession("team-a", "", "flow"));
  EXPECT_EQ(o_->StartSession("team-a", "", "flow").error().message(), "vibe: goal is required");
  const Session s = start(" a postgres database ", " Expert ");
  EXPECT_TRUE(s.id.starts_with("vibe-"));
  // "vibe-" plus 16 more characters.
  EXPECT_EQ(s.id.size(), 21u);
  EXPECT_EQ(s.goal, " a postgres database ");
  EXPECT_EQ(s.mode, "engineer");
  ASSERT_EQ(s.transcript.size(), 2u);
  EXPECT_EQ(s.transcript[0].role, Role::user);
  EXPECT_EQ(s.transcript[0].text, s.goal);
  EXPECT_EQ(s.transcript[1].role, Role::system);
  EXPECT_TRUE(s.transcript[1].text.starts_with("I'll design a PostgreSQL workload for you."));
  ASSERT_TRUE(s.proposed);
  EXPECT_EQ(s.proposed->kind, ActionKind::designPlan);
  const json::Value v = toJson(s);
  // With no steps the JSON holds null for "steps", and an empty attempts map leaves
  // "stage_attempts" out entirely.
  EXPECT_TRUE(v["steps"].is_null());
  EXPECT_FALSE(v.contains("stage_attempts"));
  // The clock moves on every reading, so equal times show one reading serves both fields.
  EXPECT_EQ(s.createdAt, s.updatedAt);
  EXPECT_NE(start().id, s.id);
}

// The lifecycle table: from each stage, what confirm (executed), confirm
// (failed), skip and ask do to the stage and its attempts.
TEST_F(OrchestratorTest, StageTableByIntentAndOutcome) {
  // Each stage with the one a confirmed or skipped turn leads to; manage leads to done, which
  // carries no proposal.
  const std::vector<std::pair<Stage, Stage>> stages = {{Stage::design, Stage::scaffold}, {Stage::scaffold, Stage::build},
                                                       {Stage::build, Stage::deploy},    {Stage::deploy, Stage::observe},
                                                       {Stage::observe, Stage::manage},  {Stage::manage, Stage::done}};
  // Passed on every confirm so the irreversible deploy and manage actions run; for the others it
  // is taken and has no effect.
  const Params ack = acknowledge(true);
  for (const auto& [stage, next] : stages) {
    SCOPED_TRACE(std::string(name(stage)));
    make();
    Session s = skipTo(start(), stage);
    const ActionKind kind = s.proposed->kind;

    // ask: re-planned on the stage, one attempt.
    Session asked = turn(s, "ask", "make it a redis cache");
    EXPECT_EQ(asked.stage, stage);
    EXPECT_EQ(attempts(asked), 1);
    ASSERT_TRUE(asked.proposed);
    // The ask's words do not change the kind the planner proposes for the stage.
    EXPECT_EQ(asked.proposed->kind, kind);

    // confirm, failed: stays, one more attempt, the proposal kept.
    exec_->failing[kind] = "boom";
    // The failure counts as the second attempt on the stage and keeps the proposal for another
    // confirm.
    Session failed = turn(asked, "confirm", {}, &ack);
    EXPECT_EQ(failed.stage, stage);
    EXPECT_EQ(attempts(failed), 2);
    EXPECT_EQ(lastLine(failed), "That step failed: boom. Edit it or ask me to try differently.");
    EXPECT_TRUE(failed.steps.empty());
    EXPECT_TRUE(failed.proposed);
    // exec_ outlives make(), so the failure must be cleared before the next stage's orchestrator
    // uses it.
    exec_->failing.clear();

    // confirm, executed: a step, the next stage with no attempts.
    Session ran = turn(failed, "confirm", {}, &ack);
    EXPECT_EQ(ran.stage, next);
    ASSERT_EQ(ran.steps.size(), 1u);
    EXPECT_EQ(ran.steps[0].kind, kind);
    EXPECT_EQ(ran.steps[0].stage, stage);
    EXPECT_EQ(attempts(ran), 0);
    EXPECT_EQ(ran.proposed.has_value(), next != Stage::done);
    // attempts(ran) reads the new stage, while the counts of earlier stages stay in the map.
    EXPECT_EQ(ran.stageAttempts.at(stage), 2);  // earlier stages keep theirs

    // skip (on a second session): the next stage, no step.
    Session skipped = turn(skipTo(start(), stage), "skip");
    EXPECT_EQ(skipped.stage, next);
    EXPECT_TRUE(skipped.steps.empty());
  }
}

TEST_F(OrchestratorTest, BlockedIrreversibleStepsAndTheirAcknowledgement) {
  struct Case {
    std::string name;
    std::optional<json::Value> value;
    bool runs;
  };
  // Accepted: the boolean true and the strings "yes", "1", "true" in any case with surrounding
  // spaces; the number 1, false and other strings are refused.
  const std::vector<Case> cases = {{"none", std::nullopt, false},  {"true", json::Value(true), true},
                                   {"YES ", json::Value("YES "), true}, {" 1", json::Value(" 1"), true},
                                   {"True", json::Value("True"), true}, {"number 1", json::Value(1.0), false},
                                   {"false", json::Value(false), false}, {"no", json::Value("no"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    Session s = skipTo(start(), Stage::deploy);
    // Without any acknowledgement the deploy proposal is refused, stays on the stage and counts
    // one attempt.
    Session blocked = turn(s, "confirm");
    EXPECT_EQ(blocked.stage, Stage::deploy);
    EXPECT_EQ(lastLine(blocked), "This step is irreversible: " + s.proposed->summary +
                                     ". Re-confirm with acknowledgement (confirm_irreversible) to proceed, edit it, or skip.");
    EXPECT_EQ(attempts(blocked), 1);
    const Params p = c.value ? acknowledge(*c.value) : Params{};
    Session after = turn(blocked, "confirm", {}, &p);
    EXPECT_EQ(after.stage, c.runs ? Stage::observe : Stage::deploy);
    // The executor runs only when the second confirm carries an accepted value; `ran` is cleared
    // because exec_ is shared by every case.
    EXPECT_EQ(exec_->ran.size(), c.runs ? 1u : 0u);
    exec_->ran.clear();
  }
}

TEST_F(OrchestratorTest, ConfirmTakesOnlyTheAcknowledgementEditTakesEverything) {
  make();
  Session s = skipTo(start(), Stage::manage);
  Params p;
  p.emplace("op", jsonParam("stop"));
  // Confirm reads only the acknowledgement from its parameters, so the manage proposal stays a
  // reversible status read and reaches done.
  Session confirmed = turn(s, "confirm", {}, &p);  // "op" is not taken: a status read runs
  EXPECT_EQ(confirmed.stage, Stage::done);
  ASSERT_EQ(confirmed.steps.size(), 1u);
  EXPECT_FALSE(confirmed.steps[0].irreversible);

  Session e = skipTo(start(), Stage::manage);
  // Edit merges every parameter, so "op": "stop" makes the proposal irreversible: the last line
  // but one acknowledges the edit, the last is the refusal.
  Session blocked = turn(e, "edit", {}, &p);
  EXPECT_EQ(blocked.transcript[blocked.transcript.size() - 2].text, "Applied your edits to the proposed step.");
  EXPECT_EQ(blocked.stage, Stage::manage);
  p.emplace("confirm_irreversible", jsonParam(true));
  // Adding the acknowledgement to the same parameters in a second edit lets the action run.
  Session ran = turn(blocked, "edit", {}, &p);
  EXPECT_EQ(ran.stage, Stage::done);
  EXPECT_TRUE(ran.steps[0].irreversible);
}

TEST_F(OrchestratorTest, NudgeAfterThreeAttemptsGoneWithTheStage) {
  make();
  Session s = start();
  s = turn(s, "ask", "a redis cache");
  // Whitespace-only and empty asks count as attempts just like worded ones.
  s = turn(s, "ask", "   ");
  EXPECT_FALSE(s.nudge);
  s = turn(s, "ask");
  ASSERT_TRUE(s.nudge);
  EXPECT_EQ(s.nudge->attempts, 3);
  EXPECT_EQ(s.nudge->stage, Stage::design);
  EXPECT_EQ(s.nudge->message,
            "You've re-tried the design step 3 times. Want a different approach, or to see the proposed action and "
            "its manifest?");
  ASSERT_EQ(s.nudge->suggestions.size(), 2u);
  EXPECT_EQ(s.nudge->suggestions[0].label, "Describe a different approach");
  EXPECT_EQ(s.nudge->suggestions[0].intent, "ask");
  EXPECT_EQ(s.nudge->suggestions[1].label, "Skip this step and move on");
  EXPECT_EQ(s.nudge->suggestions[1].intent, "skip");
  // Get returns the nudge too; skipping clears it because it belongs to the stage it counted.
  ASSERT_TRUE(o_->Get("team-a", s.id)->nudge);
  EXPECT_FALSE(turn(s, "skip").nudge);

  // Three failures on one stage nudge too; the proposal stays confirmable.
  Session f = start();
  exec_->failing[ActionKind::designPlan] = "nope";
  // design is not irreversible, so these confirms run without acknowledgement, and each failure
  // adds an attempt.
  for (int i = 0; i < 3; ++i) f = turn(f, "confirm");
  ASSERT_TRUE(f.nudge);
  EXPECT_EQ(f.nudge->attempts, 3);
  exec_->failing.clear();
  f = turn(f, "confirm");
  EXPECT_EQ(f.stage, Stage::scaffold);
  EXPECT_FALSE(f.nudge);
}

TEST_F(OrchestratorTest, StepsNarrationAndLedgerReferences) {
  make();
  // An empty result leaves the done line without a result part; emitter refusal of seq 2 leaves
  // the second step unanchored.
  exec_->answers[ActionKind::designPlan] = {"", ""};
  exec_->answers[ActionKind::scaffoldManifest] = {"scaffolded", "w-1"};
  emitter_->refused = {2};
  Session s = start();
  const std::string designSummary = s.proposed->summary;
  s = turn(s, "confirm");
  // The done line is the last but one because the next stage's narration follows; an anchored step
  // adds its ledger reference.
  EXPECT_EQ(s.transcript[s.transcript.size() - 2].text,
            "Done: " + designSummary + " (recorded to TessaryLedger: vibe:" + s.id + ":1)");
  const std::string scaffoldSummary = s.proposed->summary;
  s = turn(s, "confirm");
  // The scaffold step was refused, so the line shows its result and no reference.
  EXPECT_EQ(s.transcript[s.transcript.size() - 2].text, "Done: " + scaffoldSummary + " \xE2\x80\x94 scaffolded");
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[1].seq, 2);
  EXPECT_EQ(s.steps[1].ledgerRef, "vibe:" + s.id + ":2");
  EXPECT_FALSE(s.steps[1].anchored);
  EXPECT_EQ(s.steps[1].workloadID, "w-1");
  // The executor's workload id is copied to the step, the session and the record the emitter
  // receives.
  EXPECT_EQ(s.workloadID, "w-1");
  ASSERT_EQ(emitter_->steps.size(), 2u);
  EXPECT_EQ(emitter_->steps[1].workloadID, "w-1");

  // Without an executor or an emitter: the summary is the result, nothing anchors.
  o_ = New(std::make_shared<RulePlanner>(express::Hosting{}), nullptr, nullptr, clock_.clock());
  Session bare = turn(start(), "confirm");
  ASSERT_EQ(bare.steps.size(), 1u);
  EXPECT_EQ(bare.steps[0].result, bare.steps[0].summary);
  EXPECT_EQ(bare.steps[0].ledgerRef, "vibe:" + bare.id + ":1");
  EXPECT_FALSE(bare.steps[0].anchored);
  EXPECT_EQ(bare.transcript[bare.transcript.size() - 2].text, "Done: " + bare.steps[0].summary);
}

TEST_F(OrchestratorTest, ClosingLineSaysWhatHappened) {
  struct Case {
    std::string name;
    bool deploy;
    std::set<std::int64_t> refused;
    std::string line;
  };
  // Deploy run and every step anchored gives the full line; one refused step drops the anchoring
  // phrase; a skipped deploy also drops "is live".
  const std::vector<Case> cases = {
      {"deployed, all anchored", true, {},
       "Lifecycle complete. Your workload is live and every step is anchored to TessaryLedger. Ask me to manage it or "
       "start something new."},
      {"deployed, one unanchored", true, {1},
       "Lifecycle complete. Your workload is live. Ask me to manage it or start something new."},
      {"deploy skipped", false, {}, "Lifecycle complete. Ask me to manage it or start something new."}};
  const Params ack = acknowledge(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    emitter_->refused = c.refused;
    Session s = start();
    while (s.stage != Stage::done) {
      // Every stage is confirmed with acknowledgement except deploy when the case skips it.
      s = (s.stage == Stage::deploy && !c.deploy) ? turn(s, "skip") : turn(s, "confirm", {}, &ack);
    }
    EXPECT_EQ(lastLine(s), c.line);
    EXPECT_EQ(s.transcript.back().stage, Stage::done);
    EXPECT_FALSE(s.proposed);

    // Done is final: nothing to confirm or skip; an ask gets the closing narration.
    EXPECT_TRUE(o_->Turn("team-a", s.id, "confirm", {}, nullptr).error().is(ErrNoProposal));
    EXPECT_TRUE(o_->Turn("team-a", s.id, "skip", {}, nullptr).error().is(ErrNoProposal));
    EXPECT_TRUE(o_->Turn("team-a", s.id, "edit", {}, &ack).error().is(ErrNoProposal));
    Session asked = turn(s, "ask", "again");
    EXPECT_EQ(asked.stage, Stage::done);
    EXPECT_FALSE(asked.proposed);
    EXPECT_EQ(lastLine(asked), "All set. Describe a new workload whenever you're ready.");
  }
}

TEST_F(OrchestratorTest, SnapshotsAreNotChangedByLaterTurns) {
  make();
  Session s = start();
  // A snapshot taken before later turns; its encoding must not change when the stored session
  // does.
  const Session first = *o_->Get("team-a", s.id);
  const std::string before = json::encode(toJson(first));
  Params p;
  p.emplace("intent", jsonParam("changed"));
  turn(s, "edit", {}, &p);
  turn(s, "ask", "more");
  EXPECT_EQ(json::encode(toJson(first)), before);
  EXPECT_NE(json::encode(toJson(*o_->Get("team-a", s.id))), before);
}

TEST_F(OrchestratorTest, TheTranscriptKeepsTheGoalAndTheNewestLines) {
  make();
  Session s = start();
  const std::string goal = s.transcript.front().text;
  // Each ask adds two lines, the ask and the planner's narration, so 1000 asks give about 2000
  // lines, cut to exactly 100 with the goal kept first.
  for (int i = 0; i < 1000; ++i) s = turn(s, "ask", "ask " + std::to_string(i));
  ASSERT_EQ(s.transcript.size(), kMaxTranscriptLines);
  EXPECT_EQ(s.transcript.front().text, goal);
  EXPECT_EQ(s.transcript[s.transcript.size() - 2].text, "ask 999");  // then the planner's narration

  // Large asks: the byte budget holds, with the goal and the newest ask.
  const std::string big(200 << 10, 'x');
  for (int i = 0; i < 8; ++i) s = turn(s, "ask", big + std::to_string(i));
  std::size_t bytes = 0;
  for (const Message& m : s.transcript) bytes += m.text.size();
  EXPECT_LE(bytes, kMaxTranscriptBytes);
  EXPECT_EQ(s.transcript.front().text, goal);
  EXPECT_EQ(s.transcript[s.transcript.size() - 2].text, big + "7");
}

TEST_F(OrchestratorTest, EditsBeyondTheParameterBoundsAreRefused) {
  // The edit runs the action, so a failing executor keeps the proposal open for every later edit;
  // exec_ outlives the make() that follows.
  exec_->failing[ActionKind::designPlan] = "boom";  // the proposal stays through every edit
  make();
  const Session s = start();
  const std::size_t planned = s.proposed->params.size();
  const auto edits = [](std::size_t from, std::size_t n, std::size_t valueBytes) {
    Params p;
    for (std::size_t i = from; i < from + n; ++i) p.emplace("k" + std::to_string(i), jsonParam(std::string(valueBytes, 'v')));
    return p;
  };
  // Adds kMaxParams minus the planned count as new keys, bringing the proposal to exactly 64
  // parameters.
  const Params fill = edits(0, kMaxParams - planned, 1);
  ASSERT_TRUE(o_->Turn("team-a", s.id, "edit", {}, &fill));  // up to the bound: taken (and failed)
  // Rewrites k0 and k1, which already exist, so the count stays at 64.
  const Params replace = edits(0, 2, 1);
  ASSERT_TRUE(o_->Turn("team-a", s.id, "edit", {}, &replace));  // rewriting keys adds none
  const struct {
    const char* name;
    Params edit;
  } cases[] = {
      {"one key more", edits(kMaxParams, 1, 1)},
      {"values too large together", edits(0, 5, kMaxParamBytes / 4)},
  };
  for (const auto& c : cases) {
    const auto before = o_->Get("team-a", s.id);
    auto r = o_->Turn("team-a", s.id, "edit", {}, &c.edit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(ErrTooManyParams)) << c.name;
    const auto after = o_->Get("team-a", s.id);
    EXPECT_EQ(after->proposed->params.size(), kMaxParams) << c.name;
    // A refused edit adds no transcript line and leaves the parameters as they were.
    EXPECT_EQ(after->transcript.size(), before->transcript.size()) << c.name;  // nothing changed
  }
}

TEST_F(OrchestratorTest, OnlyTheOwnerSeesASessionForADay) {
  make();
  const Session s = start();
  const Session other = start();
  EXPECT_TRUE(o_->Get("team-b", s.id).error().is(ErrSessionNotFound));
  EXPECT_TRUE(o_->Turn("team-b", s.id, "confirm", {}, nullptr).error().is(ErrSessionNotFound));
  EXPECT_TRUE(o_->Get("team-a", "vibe-unknown").error().is(ErrSessionNotFound));
  // Intents match exactly, so "Confirm" is rejected before anything changes.
  EXPECT_EQ(o_->Turn("team-a", s.id, "Confirm", {}, nullptr).error().message(),
            "vibe: unknown turn intent \"Confirm\"");
  EXPECT_EQ(o_->Get("team-a", s.id)->steps.size(), 0u);  // a refused turn changes nothing

  // Touching `s` keeps it; `other`, untouched for 24 hours, is gone.
  *clock_.t += 23h;
  ASSERT_TRUE(o_->Get("team-a", s.id));
  *clock_.t += 2h;
  EXPECT_TRUE(o_->Get("team-a", other.id).error().is(ErrSessionNotFound));
  EXPECT_TRUE(o_->Turn("team-a", other.id, "skip", {}, nullptr).error().is(ErrSessionNotFound));
  EXPECT_TRUE(o_->Get("team-a", s.id));
  EXPECT_EQ(o_->sessionCount(), 1u);
  *clock_.t += 24h;
  start();
  EXPECT_EQ(o_->sessionCount(), 1u);
}

TEST_F(OrchestratorTest, AnOwnerAtItsShareDropsOnlyItsOwnOldestSession) {
  // Room for 10 sessions in all and 2 per owner, so only the per-owner cap can act here.
  o_ = std::make_unique<Orchestrator>(std::make_shared<RulePlanner>(express::Hosting{}), exec_, emitter_,
                                      clock_.clock(), 10, 2);
  const Session b = o_->StartSession("team-b", "a redis cache", "flow").value();
  const Session a1 = start(), a2 = start();
  // Touching a1 leaves a2 as team-a's session untouched longest.
  ASSERT_TRUE(o_->Get("team-a", a1.id));  // a2 is now team-a's one untouched longest
  // team-a is at its two, so this start drops a2; b is older but belongs to another owner and is
  // kept.
  const Session a3 = start();
  EXPECT_EQ(o_->sessionCount(), 3u);
  EXPECT_TRUE(o_->Get("team-a", a2.id).error().is(ErrSessionNotFound));
  EXPECT_TRUE(o_->Get("team-a", a1.id));
  EXPECT_TRUE(o_->Get("team-a", a3.id));
  EXPECT_TRUE(o_->Get("team-b", b.id));  // older than all of them, and kept
  EXPECT_TRUE(o_->StartSession("team-b", "a redis cache", "flow"));
  EXPECT_EQ(o_->sessionCount(), 4u);
}

// Holds every Execute until released.
struct BlockingExecutor final : Executor {
  // One condition variable serves both waits: the test waiting for entries and Execute waiting for
  // release.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  mutable int entered = 0;
  bool released = false;
  Result<Execution> Execute(const Session&, const Action& a) const override {
    std::unique_lock lock(mu);
    ++entered;
    cv.notify_all();
    // The predicate covers spurious wakeups and a release that comes before a call enters.
    cv.wait(lock, [this] { return released; });
    return Execution{"ran " + std::string(name(a.kind)), ""};
  }
  void waitEntered(int n) const {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST_F(OrchestratorTest, ARunningStepHoldsBackOnlyItsOwnSession) {
  auto blocking = std::make_shared<BlockingExecutor>();
  // New's default clock, because the stepping clock's reading takes no lock and threads read it at
  // once.
  o_ = New(std::make_shared<RulePlanner>(express::Hosting{}), blocking, emitter_);  // the clock of many threads
  const Session a = start();
  const Session b = o_->StartSession("team-b", "a redis cache", "flow").value();

  // design is not irreversible, so this confirm runs without acknowledgement and blocks inside
  // Execute holding a's lock.
  auto confirm = std::async(std::launch::async, [&] { return o_->Turn("team-a", a.id, "confirm", {}, nullptr); });
  blocking->waitEntered(1);
  // Other sessions, of this owner or another, are served while the step runs.
  auto others = std::async(std::launch::async, [&] {
    EXPECT_TRUE(o_->Get("team-b", b.id));
    EXPECT_TRUE(o_->Turn("team-b", b.id, "ask", "smaller", nullptr));
    EXPECT_TRUE(o_->StartSession("team-c", "a web app", "flow"));
    // A new session of team-a, the same owner as the blocked one, is started and read while a's
    // step runs.
    return static_cast<bool>(o_->Get("team-a", start().id));
  });
  ASSERT_EQ(others.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(others.get());
  // The same session waits for its running turn.
  auto again = std::async(std::launch::async, [&] { return o_->Get("team-a", a.id); });
  // The read of a waits on a's lock until the running turn finishes.
  EXPECT_EQ(again.wait_for(100ms), std::future_status::timeout);

  blocking->release();
  ASSERT_TRUE(confirm.get());
  auto after = again.get();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->steps.size(), 1u);  // it saw the finished turn
}

TEST_F(OrchestratorTest, TheSessionUntouchedLongestMakesRoom) {
  // Room for two sessions in all; the per-owner cap stays at its default of 100 and does not act.
  o_ = std::make_unique<Orchestrator>(std::make_shared<RulePlanner>(express::Hosting{}), exec_, emitter_,
                                      clock_.clock(), 2);
  const Session a = start(), b = start();
  ASSERT_TRUE(o_->Get("team-a", a.id));  // b is now the one untouched longest
  const Session c = start();
  EXPECT_EQ(o_->sessionCount(), 2u);
  EXPECT_TRUE(o_->Get("team-a", b.id).error().is(ErrSessionNotFound));
  EXPECT_TRUE(o_->Get("team-a", a.id));
  EXPECT_TRUE(o_->Get("team-a", c.id));
}

// Starts, reads and turns from many threads meet only in the orchestrator's
// locks (run under ThreadSanitizer); every turn lands.
TEST_F(OrchestratorTest, ConcurrentSessionsLoseNothing) {
  o_ = New(std::make_shared<RulePlanner>(express::Hosting{}), exec_, emitter_);
  constexpr int kThreads = 6;
  constexpr int kSessions = 5;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &ids] {
      const std::string owner = "team-" + std::to_string(t);
      for (int i = 0; i < kSessions; ++i) {
        auto s = o_->StartSession(owner, "a redis cache", "flow");
        if (!s) continue;
        ids[t].push_back(s->id);
        // confirm moves each session from design to scaffold, and the ask then counts one attempt
        // on scaffold.
        o_->Turn(owner, s->id, "confirm", {}, nullptr);
        o_->Turn(owner, s->id, "ask", "more", nullptr);
        o_->Get(owner, s->id);
        // Another owner's read finds nothing and does not mark the session used.
        o_->Get("someone-else", s->id);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 30 sessions stay well under both caps, so none was dropped.
  EXPECT_EQ(o_->sessionCount(), static_cast<std::size_t>(kThreads * kSessions));
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& id : ids[t]) {
      auto s = o_->Get("team-" + std::to_string(t), id);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->steps.size(), 1u);
      EXPECT_EQ(s->stageAttempts.at(Stage::scaffold), 1);
    }
  }
  // One step per session reached the emitter: 6 threads of 5 sessions.
  EXPECT_EQ(emitter_->steps.size(), static_cast<std::size_t>(kThreads * kSessions));
}

}  // namespace
}  // namespace ostrel::vibe
