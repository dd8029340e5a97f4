// The chat-deploy orchestrator: one per process, holding every tenant's
// sessions in memory.
//
// A user states a goal (StartSession) and answers each proposal with a turn:
// "confirm" runs it, "edit" changes its parameters and runs it, "skip" moves
// on without running it, "ask" re-plans the stage from the user's words.
// Irreversible actions run only with the acknowledgement
// "confirm_irreversible" (true, or "1", "yes", "true" in any case); failures
// stay on the stage; three attempts on one stage bring a nudge.
//
// Concurrency: each session has its own lock, and one lock guards the map of
// sessions, held only to find, store or drop one. A turn holds its session's
// lock from start to end, through the executor's child processes and the
// ledger call: two turns of one session, or a turn and a read of it, run one
// after the other, while other sessions go on. The planner runs for a new
// session before any lock is taken. Returned sessions are snapshots, free to
// encode after the lock is gone.
//
// Sessions untouched (no start, read or turn by their owner) for
// kSessionLifetime are dropped and then answer as unknown ones. At most
// `maxPerOwner` of one owner live at once: a new one beyond that drops that
// owner's session left untouched longest. At most `maxSessions` live in all:
// beyond that the one of any owner left untouched longest goes, so memory
// stays bounded whoever starts them. A session dropped during a turn
// finishes that turn.
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pkg/vibe/session.hpp"
#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::vibe {

using platform::Error;
using platform::Result;

inline const Error ErrSessionNotFound("vibe: session not found");
inline const Error ErrNoProposal("vibe: no action awaiting confirmation");

inline constexpr std::chrono::hours kSessionLifetime{24};
inline constexpr std::size_t kMaxSessions = 10000;
inline constexpr std::size_t kMaxSessionsPerOwner = 100;
// A transcript keeps its first line (the goal) and the newest lines: at most
// kMaxTranscriptLines lines and kMaxTranscriptBytes of text, beyond which the
// oldest after the first are dropped (the newest line always stays).
inline constexpr std::size_t kMaxTranscriptLines = 100;
inline constexpr std::size_t kMaxTranscriptBytes = 512 << 10;
// An edit that would leave the proposal with more parameters, or more bytes
// of their JSON text, fails with ErrTooManyParams and changes nothing.
inline constexpr std::size_t kMaxParams = 64;
inline constexpr std::size_t kMaxParamBytes = 1 << 20;

inline const Error ErrTooManyParams("vibe: edit parameters exceed 64 entries or 1 MiB");

// What a planner proposes for a stage: an action (or none) and a line for
// the transcript (may be empty).
struct Proposal {
  std::optional<Action> action;
  std::string narration;
};

class Planner {
 public:
  virtual ~Planner() = default;
  // Reads the session, changes nothing.
  virtual Proposal PlanStage(const Session& session, Stage stage, std::string_view ask) const = 0;
};

// What an executed action produced.
struct Execution {
  std::string result;
  std::string workloadID;  // empty when the action created none
};

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs a confirmed action; may take long. Called with the session's lock
  // held, never the lock of all sessions.
  virtual Result<Execution> Execute(const Session& session, const Action& action) const = 0;
};

// Where a step record went.
struct Anchor {
  std::string ledgerRef;  // "vibe:<session id>:<seq>"
  bool anchored = false;  // the ledger accepted the record
};

class StepEmitter {
 public:
  virtual ~StepEmitter() = default;
  // Never fails the turn: a failure is logged and leaves the step unanchored.
  virtual Anchor EmitStep(const Session& session, const Step& step) const = 0;
};

// "vibe:<session id>:<seq>".
std::string ledgerRef(std::string_view sessionID, std::int64_t seq);

class Orchestrator {
 public:
  // `exec` and `emitter` may be empty: then confirmed actions record their
  // summary as result, and steps stay unanchored.
  Orchestrator(std::shared_ptr<const Planner> planner, std::shared_ptr<const Executor> exec,
               std::shared_ptr<const StepEmitter> emitter, platform::Clock now,
               std::size_t maxSessions = kMaxSessions, std::size_t maxPerOwner = kMaxSessionsPerOwner);

  // Fails with "vibe: goal is required" when `goal` is empty (not trimmed).
  Result<Session> StartSession(std::string_view owner, std::string_view goal, std::string_view mode);
  // ErrSessionNotFound for an unknown id and for another owner's session.
  Result<Session> Get(std::string_view owner, std::string_view id);
  // `intent` is "ask", "confirm", "edit" or "skip" exactly; anything else
  // fails with `vibe: unknown turn intent "<intent>"`. Errors:
  // ErrSessionNotFound, ErrNoProposal (confirm, edit or skip without a
  // proposal), ErrTooManyParams (edit). An executor failure is not an error: it becomes a transcript
  // line and an attempt.
  Result<Session> Turn(std::string_view owner, std::string_view id, std::string_view intent, std::string_view ask,
                       const Params* editParams);

  std::size_t sessionCount() const;

 private:
  // One session and the lock that serialises its turns and reads.
  struct Live {
    std::mutex mu;
    Session session;
  };
  struct Entry {
    std::shared_ptr<Live> live;
    std::string owner;
    platform::TimePoint lastUsed;
    std::list<std::string>::iterator age;  // position in byAge_
  };
  using Map = std::unordered_map<std::string, Entry>;

  // The owner's live session, marked used now; nullptr when unknown, another
  // owner's or expired. Takes the map lock.
  std::shared_ptr<Live> find(std::string_view owner, std::string_view id);
  // Map lock held.
  void expireLocked(platform::TimePoint now);
  void eraseLocked(Map::iterator it);
  // Drops the session of `owner` left untouched longest.
  void dropOldestOfLocked(std::string_view owner);

  void appendLine(Session& s, Role role, Stage stage, std::string text) const;
  void recordAttempt(Session& s) const;
  Session snapshot(Session& s, bool touch) const;
  void plan(Session& s, Stage stage, std::string_view ask) const;
  Result<Session> turnLocked(Session& s, std::string_view intent, std::string_view ask, const Params* editParams);
  Session confirmLocked(Session& s);
  void advanceAndPlan(Session& s) const;
  Anchor emit(const Session& s, const Step& step) const;

  std::shared_ptr<const Planner> planner_;
  std::shared_ptr<const Executor> exec_;
  std::shared_ptr<const StepEmitter> emitter_;
  platform::Clock now_;
  std::size_t maxSessions_;
  std::size_t maxPerOwner_;

  mutable std::mutex mu_;  // the map lock: sessions_, byAge_, perOwner_
  Map sessions_;
  std::list<std::string> byAge_;  // session ids, least recently used first
  std::unordered_map<std::string, std::size_t> perOwner_;  // live sessions by owner
};

// The UTC wall clock.
std::unique_ptr<Orchestrator> New(std::shared_ptr<const Planner> planner, std::shared_ptr<const Executor> exec,
                                  std::shared_ptr<const StepEmitter> emitter,
                                  platform::Clock now = platform::systemClock());

}  // namespace ostrel::vibe
