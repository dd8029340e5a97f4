/*
 * Drives guided lifecycle sessions through their stages. StartSession creates a session with a
 * goal, a transcript and a first proposal from the Planner, and Turn applies confirm, edit, skip
 * or ask. A confirm runs the proposal through the Executor, records a Step, anchors it through the
 * StepEmitter and advances to the next stage that has a proposal. Under mu_, sessions sit in a map
 * by id, with an age list in last-use order and per-owner counts. Each session's own mutex guards
 * its Session, and find hands out a shared pointer, so a turn runs without mu_. Idle sessions
 * expire, and the least recently used are evicted when a cap is reached.
 */
#include "pkg/vibe/orchestrator.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/crypto/crypto.hpp"
#include "platform/json/json.hpp"
#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::vibe {

namespace {

constexpr std::string_view kClosingAnchored =
    "Lifecycle complete. Your workload is live and every step is anchored to TessaryLedger. Ask me to manage it or "
    "start something new.";
constexpr std::string_view kClosingLive =
    "Lifecycle complete. Your workload is live. Ask me to manage it or start something new.";
constexpr std::string_view kClosingNoDeploy = "Lifecycle complete. Ask me to manage it or start something new.";

// "vibe-" and 16 hex digits from 8 random bytes; the time in nanoseconds when
// the random source fails.
std::string newSessionID(platform::TimePoint now) {
  // Eight bytes give 16 hex digits. Without randomness the nanosecond clock value is used, and
  // StartSession makes it unique by suffixing.
  if (auto bytes = platform::crypto::randomBytes(8)) return "vibe-" + platform::crypto::hexEncode(*bytes);
  return "vibe-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

// The action carries "confirm_irreversible" as true, or as "1", "yes" or
// "true" in any case with blanks around.
bool irreversibleAcknowledged(const Action& a) {
  auto it = a.params.find("confirm_irreversible");
  if (it == a.params.end()) return false;
  // False when jsonOf yields no value or the value is neither a bool nor a string: " Yes " counts
  // as acknowledged, the number 1 does not.
  const platform::json::Value* v = jsonOf(it->second);
  if (v == nullptr) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (!v->is_string()) return false;
  const std::string t = platform::strfmt::asciiLower(platform::strfmt::trimSpace(v->get_ref<const std::string&>()));
  return t == "1" || t == "yes" || t == "true";
}

std::optional<Nudge> computeNudge(const Session& s) {
  // A done session never gets a nudge. Otherwise the attempt count for the current stage, 0 when
  // missing, must reach NudgeThreshold.
  if (s.stage == Stage::done) return std::nullopt;
  auto it = s.stageAttempts.find(s.stage);
  const std::int64_t n = it == s.stageAttempts.end() ? 0 : it->second;
  if (n < NudgeThreshold) return std::nullopt;
  return Nudge{.stage = s.stage,
               .attempts = n,
               .message = fmt::format("You've re-tried the {} step {} times. Want a different approach, or to see the "
                                      "proposed action and its manifest?",
                                      name(s.stage), n),
               .suggestions = {{"Describe a different approach", "ask"}, {"Skip this step and move on", "skip"}}};
}

// The last line of a lifecycle: what it claims depends on whether something
// was deployed and whether every step reached the ledger.
std::string_view closingLine(const Session& s) {
  const auto isDeploy = [](const Step& st) { return st.kind == ActionKind::deployWorkload; };
  // Without a deploy step the plain line is used; with one, the anchored claim needs every step,
  // not only the deploys, to be anchored.
  if (std::none_of(s.steps.begin(), s.steps.end(), isDeploy)) return kClosingNoDeploy;
  const bool allAnchored = std::all_of(s.steps.begin(), s.steps.end(), [](const Step& st) { return st.anchored; });
  return allAnchored ? kClosingAnchored : kClosingLive;
}

// Drops the oldest lines after the first until the transcript is within
// its bounds or holds only the first and the newest.
void boundTranscript(std::vector<Message>& t) {
  std::size_t bytes = 0;
  for (const Message& m : t) bytes += m.text.size();
  std::size_t drop = 0;
  // The first line, the goal, always stays, and so does the newest. With a 3-line limit and lines
  // g, a, b, c, d, the loop drops a and b, leaving g, c, d; bytes are recounted as each line goes.
  while (t.size() - drop > 2 && (t.size() - drop > kMaxTranscriptLines || bytes > kMaxTranscriptBytes)) {
    bytes -= t[1 + drop].text.size();
    ++drop;
  }
  t.erase(t.begin() + 1, t.begin() + 1 + static_cast<std::ptrdiff_t>(drop));
}

// The length of a parameter's JSON text; a plan the planner attached counts 0.
std::size_t jsonBytes(const Param& p) {
  const platform::json::Value* v = jsonOf(p);
  if (v == nullptr) return 0;
  std::string text;
  platform::json::appendTo(text, *v);
  return text.size();
}

// Whether `params` with `edits` written over them stay within kMaxParams
// entries and kMaxParamBytes of JSON text.
bool editFits(const Params& params, const Params& edits) {
  std::size_t count = params.size();
  std::size_t bytes = 0;
  // Only keys new to params add to the count. Every edit value adds its bytes, and old values add
  // theirs only when not overwritten: params {a, b} with edits {b, c} make 3 entries, counting the
  // bytes of a, the new b and c.
  for (const auto& [key, value] : edits) {
    if (!params.contains(key)) ++count;
    bytes += jsonBytes(value);
  }
  if (count > kMaxParams) return false;
  for (const auto& [key, value] : params) {
    if (!edits.contains(key)) bytes += jsonBytes(value);
  }
  return bytes <= kMaxParamBytes;
}

}  // namespace

std::string ledgerRef(std::string_view sessionID, std::int64_t seq) { return fmt::format("vibe:{}:{}", sessionID, seq); }

Orchestrator::Orchestrator(std::shared_ptr<const Planner> planner, std::shared_ptr<const Executor> exec,
                           std::shared_ptr<const StepEmitter> emitter, platform::Clock now,
                           std::size_t maxSessions, std::size_t maxPerOwner)
    : planner_(std::move(planner)),
      exec_(std::move(exec)),
      emitter_(std::move(emitter)),
      now_(std::move(now)),
      maxSessions_(std::max<std::size_t>(1, maxSessions)),
      maxPerOwner_(std::max<std::size_t>(1, maxPerOwner)) {}

std::unique_ptr<Orchestrator> New(std::shared_ptr<const Planner> planner, std::shared_ptr<const Executor> exec,
                                  std::shared_ptr<const StepEmitter> emitter, platform::Clock now) {
  return std::make_unique<Orchestrator>(std::move(planner), std::move(exec), std::move(emitter), std::move(now));
}

Result<Session> Orchestrator::StartSession(std::string_view owner, std::string_view goal, std::string_view mode) {
  if (goal.empty()) return Error("vibe: goal is required");
  const platform::TimePoint t = now_();
  Session s;
  s.id = newSessionID(t);
  s.ownerID = owner;
  s.goal = goal;
  s.stage = Stage::design;
  s.mode = NormalizeMode(mode);
  s.posture = PostureFor(s.mode);
  s.createdAt = s.updatedAt = t;
  s.transcript.push_back({Role::user, s.goal, Stage::design, t});
  // Nobody else can see the session yet: plan without the lock.
  plan(s, Stage::design, {});

  std::lock_guard lock(mu_);
  const platform::TimePoint now = now_();
  expireLocked(now);
  // An owner at its cap loses its least recently used session before the new one is added.
  if (auto it = perOwner_.find(s.ownerID); it != perOwner_.end() && it->second >= maxPerOwner_) {
    dropOldestOfLocked(s.ownerID);
  }
  while (sessions_.size() >= maxSessions_ && !byAge_.empty()) eraseLocked(sessions_.find(byAge_.front()));
  // A time-based id (random source down) may repeat; never replace a session.
  const std::string base = s.id;
  for (int n = 2; sessions_.contains(s.id); ++n) s.id = base + "-" + std::to_string(n);
  // The copy is taken before the session moves into its Live, so the caller gets the planned
  // session without holding its lock.
  Session out = s;
  byAge_.push_back(s.id);
  ++perOwner_[s.ownerID];
  auto live = std::make_shared<Live>();
  live->session = std::move(s);
  std::string id = live->session.id;
  std::string ownerID = live->session.ownerID;
  // The entry remembers its place in byAge_, so find can move it to the back and eraseLocked can
  // remove it without a search.
  sessions_.insert_or_assign(std::move(id), Entry{std::move(live), std::move(ownerID), now, std::prev(byAge_.end())});
  return out;
}

Result<Session> Orchestrator::Get(std::string_view owner, std::string_view id) {
  const std::shared_ptr<Live> live = find(owner, id);
  if (!live) return ErrSessionNotFound;
  std::lock_guard lock(live->mu);
  // Not touched: reading leaves updatedAt as it was, though the lookup still counts as use for
  // expiry.
  return snapshot(live->session, false);
}

Result<Session> Orchestrator::Turn(std::string_view owner, std::string_view id, std::string_view intent,
                                   std::string_view ask, const Params* editParams) {
  // find releases mu_ before the session's own lock is taken; the shared pointer keeps the Live
  // alive even if the entry is evicted meanwhile.
  const std::shared_ptr<Live> live = find(owner, id);
  if (!live) return ErrSessionNotFound;
  std::lock_guard lock(live->mu);
  return turnLocked(live->session, intent, ask, editParams);
}

Result<Session> Orchestrator::turnLocked(Session& s, std::string_view intent, std::string_view ask,
                                         const Params* editParams) {
  if (intent == "confirm" || intent == "edit") {
    if (!s.proposed) return ErrNoProposal;
    Params& params = s.proposed->params;
    // Confirm copies only confirm_irreversible from the given params, so it cannot change anything
    // else. Edit refuses an edit that would not fit, with nothing changed; otherwise it merges
    // every given key and then confirms too.
    if (intent == "confirm") {
      if (editParams != nullptr) {
        if (auto it = editParams->find("confirm_irreversible"); it != editParams->end()) {
          params.insert_or_assign(it->first, it->second);
        }
      }
    } else {
      if (editParams != nullptr) {
        if (!editFits(params, *editParams)) return ErrTooManyParams;
        for (const auto& [key, value] : *editParams) params.insert_or_assign(key, value);
      }
      appendLine(s, Role::system, s.stage, "Applied your edits to the proposed step.");
    }
    return confirmLocked(s);
  }
  // Skip drops the proposal without running it and moves on to the next stage that has a proposal.
  if (intent == "skip") {
    if (!s.proposed) return ErrNoProposal;
    appendLine(s, Role::system, s.stage, "Skipped: " + s.proposed->summary);
    s.proposed.reset();
    advanceAndPlan(s);
    return snapshot(s, true);
  }
  if (intent == "ask") {
    if (!ask.empty()) appendLine(s, Role::user, s.stage, std::string(ask));
    // Asking counts as an attempt on the stage and replaces the proposal with a new plan for the
    // same stage.
    recordAttempt(s);
    plan(s, s.stage, ask);
    return snapshot(s, true);
  }
  return Error("vibe: unknown turn intent " + platform::strfmt::quote(intent));
}

std::size_t Orchestrator::sessionCount() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::shared_ptr<Orchestrator::Live> Orchestrator::find(std::string_view owner, std::string_view id) {
  const platform::TimePoint now = now_();
  std::lock_guard lock(mu_);
  expireLocked(now);
  auto it = sessions_.find(std::string(id));
  // A session of another owner looks the same as a missing one.
  if (it == sessions_.end() || it->second.owner != owner) return nullptr;
  Entry& e = it->second;
  e.lastUsed = now;
  // Moving the used entry to the back keeps byAge_ in last-use order, which lets expireLocked stop
  // at the first live entry.
  byAge_.splice(byAge_.end(), byAge_, e.age);
  return e.live;
}

void Orchestrator::expireLocked(platform::TimePoint now) {
  while (!byAge_.empty()) {
    auto it = sessions_.find(byAge_.front());
    // Stops at the first session used within kSessionLifetime, since every one behind it was used
    // later.
    if (now - it->second.lastUsed < kSessionLifetime) return;
    eraseLocked(it);
  }
}

void Orchestrator::eraseLocked(Map::iterator it) {
  // An owner's count is removed when it reaches zero, so perOwner_ holds only owners with
  // sessions.
  if (auto owned = perOwner_.find(it->second.owner); owned != perOwner_.end() && --owned->second == 0) {
    perOwner_.erase(owned);
  }
  byAge_.erase(it->second.age);
  sessions_.erase(it);
}

void Orchestrator::dropOldestOfLocked(std::string_view owner) {
  // byAge_ runs from least to most recently used, so the first match is the owner's stalest
  // session; nothing happens if the owner has none.
  for (const std::string& id : byAge_) {
    auto it = sessions_.find(id);
    if (it->second.owner == owner) return eraseLocked(it);
  }
}

void Orchestrator::appendLine(Session& s, Role role, Stage stage, std::string text) const {
  if (text.empty()) return;
  s.transcript.push_back({role, std::move(text), stage, now_()});
  boundTranscript(s.transcript);
}

void Orchestrator::recordAttempt(Session& s) const { ++s.stageAttempts[s.stage]; }

Session Orchestrator::snapshot(Session& s, bool touch) const {
  if (touch) s.updatedAt = now_();
  Session copy = s;
  copy.nudge = computeNudge(copy);
  return copy;
}

void Orchestrator::plan(Session& s, Stage stage, std::string_view ask) const {
  Proposal p = planner_->PlanStage(s, stage, ask);
  // An empty action from the planner means the stage has nothing to propose, and advanceAndPlan
  // then moves past it.
  s.proposed = std::move(p.action);
  appendLine(s, Role::system, stage, std::move(p.narration));
}

Session Orchestrator::confirmLocked(Session& s) {
  const Action& proposal = *s.proposed;
  const bool irreversible = IsIrreversible(&proposal);
  // Blocked only when the posture asks for it, the action is irreversible and it is not
  // acknowledged; the step counts as an attempt, and the proposal stays for a re-confirm.
  if (s.posture.BlockIrreversible && irreversible && !irreversibleAcknowledged(proposal)) {
    appendLine(s, Role::system, s.stage,
               fmt::format("This step is irreversible: {}. Re-confirm with acknowledgement (confirm_irreversible) to "
                           "proceed, edit it, or skip.",
                           proposal.summary));
    recordAttempt(s);
    return snapshot(s, true);
  }

  Execution done{.result = proposal.summary, .workloadID = {}};
  // Without an executor, or for a noop, the step succeeds with its summary as the result and no
  // workload ID.
  if (exec_ != nullptr && proposal.kind != ActionKind::noop) {
    auto ran = exec_->Execute(s, proposal);
    if (!ran) {
      appendLine(s, Role::system, s.stage,
                 fmt::format("That step failed: {}. Edit it or ask me to try differently.", ran.error().message()));
      recordAttempt(s);
      return snapshot(s, true);
    }
    done = std::move(*ran);
  }
  // An empty workload ID keeps the session's earlier one, which the step then records.
  if (!done.workloadID.empty()) s.workloadID = done.workloadID;

  Step step{.seq = static_cast<std::int64_t>(s.steps.size()) + 1,
            .stage = proposal.stage,
            .kind = proposal.kind,
            .summary = proposal.summary,
            .result = done.result,
            .workloadID = s.workloadID,
            .ledgerRef = {},
            .anchored = false,
            .irreversible = irreversible,
            .createdAt = now_()};
  Anchor anchor = emit(s, step);
  step.ledgerRef = std::move(anchor.ledgerRef);
  step.anchored = anchor.anchored;

  // The result is added only when it says more than the summary. proposal still points into
  // s.proposed, so it must be read before the reset below.
  std::string narration = "Done: " + proposal.summary;
  if (!done.result.empty() && done.result != proposal.summary) narration += " \xE2\x80\x94 " + done.result;
  if (step.anchored) narration += " (recorded to TessaryLedger: " + step.ledgerRef + ")";
  const Stage stage = proposal.stage;
  s.steps.push_back(std::move(step));
  appendLine(s, Role::system, stage, std::move(narration));

  s.proposed.reset();
  advanceAndPlan(s);
  return snapshot(s, true);
}

void Orchestrator::advanceAndPlan(Session& s) const {
  // Stages the planner leaves without an action are passed over, and each new stage's attempt
  // count is cleared on entry, so a nudge never carries into a new stage.
  do {
    s.stage = nextStage(s.stage);
    s.stageAttempts.erase(s.stage);
    if (s.stage == Stage::done) {
      s.proposed.reset();
      appendLine(s, Role::system, Stage::done, std::string(closingLine(s)));
      return;
    }
    plan(s, s.stage, {});
  } while (!s.proposed);
}

Anchor Orchestrator::emit(const Session& s, const Step& step) const {
  // Without an emitter the step still gets a reference, such as "vibe:<session>:3", but is not
  // anchored.
  if (emitter_ == nullptr) return {ledgerRef(s.id, step.seq), false};
  return emitter_->EmitStep(s, step);
}

}  // namespace ostrel::vibe
