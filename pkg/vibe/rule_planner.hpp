// The rule planner: one fixed proposal per lifecycle stage, worded from the
// express intent analysis of the goal (or of the user's ask). No model and no
// outside service; the same session, stage and ask give the same proposal up
// to what AnalyzeIntent itself varies.
//
// Parameters it attaches: "intent" (the effective goal) and "plan" (the
// express plan) for design, scaffold, build and deploy; "workload_id" (the
// session's workload at planning time) for observe and manage, and "op"
// "status" for manage.
#pragma once

#include <string>
#include <string_view>

#include "pkg/express/express.hpp"
#include "pkg/vibe/orchestrator.hpp"

namespace ostrel::vibe {

// Where the rationale cuts a long goal: its first 80 bytes and "…".
inline constexpr std::size_t kRationaleGoalBytes = 80;

class RulePlanner final : public Planner {
 public:
  explicit RulePlanner(express::Hosting hosting) : hosting_(std::move(hosting)) {}

  Proposal PlanStage(const Session& session, Stage stage, std::string_view ask) const override;

  // The plan for scaffold, build and deploy: once a design step is recorded,
  // always from the session's own goal; before that from `goal`.
  express::ExpressPlan planFromSession(const Session& session, std::string_view goal) const;

 private:
  express::Hosting hosting_;
};

// The session's goal, or the ask (as given) when the ask is not blank.
std::string_view effectiveGoal(const Session& session, std::string_view ask);

}  // namespace ostrel::vibe
