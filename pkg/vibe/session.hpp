// The chat-deploy session: what a user's goal has become so far, shared by
// the orchestrator, the planner, the executor and the session routes.
//
// A session walks the lifecycle design, scaffold, build, deploy, observe,
// manage, done. At each stage one proposed Action waits for the user; an
// executed action becomes a Step. Sessions are plain values: a snapshot is a
// copy that no later turn changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/express/express.hpp"
#include "platform/clock/clock.hpp"
#include "platform/json/json.hpp"

namespace ostrel::vibe {

enum class Stage { design, scaffold, build, deploy, observe, manage, done };
enum class Role { user, system };
enum class ActionKind { designPlan, scaffoldManifest, buildImage, deployWorkload, observeSnapshot, manageAction, noop };

std::string_view name(Stage s);
std::string_view name(Role r);
// "design.plan", "scaffold.manifest", ..., "noop".
std::string_view name(ActionKind k);

// The stage after `s`; "done" stays "done".
Stage nextStage(Stage s);

inline constexpr std::int64_t NudgeThreshold = 3;

struct VerificationPosture {
  bool ConfirmPerStep = false;
  bool BlockIrreversible = false;
  bool ShowRawAction = false;
  bool RichTLPayload = false;
  bool PreferDeterministic = false;
};

// "engineer" (also "expert"), "enterprise", else "flow"; trimmed and
// lower-cased first.
std::string NormalizeMode(std::string_view mode);
VerificationPosture PostureFor(std::string_view mode);

// An action parameter: a JSON value as a client sent it (objects with sorted
// keys, numbers as doubles) or an express plan the planner attached. Both are
// immutable and shared between a session and its snapshots, so a snapshot
// copies no parameter.
using JsonRef = std::shared_ptr<const platform::json::Value>;
using PlanRef = std::shared_ptr<const express::ExpressPlan>;
using Param = std::variant<JsonRef, PlanRef>;
using Params = std::map<std::string, Param, std::less<>>;

Param jsonParam(platform::json::Value v);
// The JSON value of a parameter; nullptr for a plan.
const platform::json::Value* jsonOf(const Param& p);

// Edit parameters from a decoded JSON object, in the form a client's values
// keep in a session: every nested object's keys sorted, every number a
// double. Nothing when `v` is neither an object nor null.
std::optional<Params> paramsFromJson(const platform::json::Value& v);

struct Message {
  Role role = Role::system;
  std::string text;
  Stage stage = Stage::design;
  platform::TimePoint createdAt{};
};

struct Action {
  ActionKind kind = ActionKind::noop;
  Stage stage = Stage::design;
  std::string summary;
  std::string rationale;
  Params params;

  // The text value of parameter `key`, or nothing when absent or not text.
  const std::string* textParam(std::string_view key) const;
};

struct Step {
  std::int64_t seq = 0;
  Stage stage = Stage::design;
  ActionKind kind = ActionKind::noop;
  std::string summary;
  std::string result;
  std::string workloadID;
  std::string ledgerRef;
  bool anchored = false;
  bool irreversible = false;
  platform::TimePoint createdAt{};
};

struct NudgeSuggestion {
  std::string label;
  std::string intent;
};

struct Nudge {
  Stage stage = Stage::design;
  std::int64_t attempts = 0;
  std::string message;
  std::vector<NudgeSuggestion> suggestions;
};

struct Session {
  std::string id;
  std::string ownerID;  // the tenant that started it; never written out
  std::string goal;
  Stage stage = Stage::design;
  std::string mode;
  VerificationPosture posture;
  std::string workloadID;
  std::vector<Message> transcript;
  std::vector<Step> steps;
  std::optional<Action> proposed;
  std::map<Stage, std::int64_t> stageAttempts;
  std::optional<Nudge> nudge;  // snapshots only
  platform::TimePoint createdAt{};
  platform::TimePoint updatedAt{};
};

// The first `max` bytes of `s` and "…" when `s` is longer; the cut may split
// a character.
std::string truncate(std::string_view s, std::size_t max);

// Whether the action cannot be undone: a deploy, or a manage action whose
// "op", trimmed and lower-cased, is stop, delete or destroy.
bool IsIrreversible(const Action* action);

// The session as the routes write it: members in field order, `steps` null
// until the first step, `stage_attempts` only when not empty, times in
// RFC 3339 UTC, `ownerID` left out.
platform::json::Value toJson(const Session& s);
platform::json::Value toJson(const Action& a);

}  // namespace ostrel::vibe
