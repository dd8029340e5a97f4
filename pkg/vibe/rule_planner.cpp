/*
 * Turns a session's current lifecycle stage into one proposal: an action of a fixed kind with
 * summary, rationale and parameters, plus a narration for the user. Design, scaffold, build and
 * deploy run express::AnalyzeIntent and attach the plan with the effective goal. Observe and
 * manage attach only the session's workload id, and done yields no action. Once a design step
 * exists, later stages re-derive the plan from the session goal, so the locked design wins over a
 * new ask.
 */
#include "pkg/vibe/rule_planner.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::vibe {

namespace json = platform::json;

namespace {

// Bundles the action with the text shown to the user; the rationale is copied, so callers may pass
// literals or views.
Proposal propose(ActionKind kind, Stage stage, std::string summary, std::string_view rationale, Params params,
                 std::string narration) {
  return {Action{kind, stage, std::move(summary), std::string(rationale), std::move(params)}, std::move(narration)};
}

// "intent" is stored as JSON text and "plan" as a shared read-only plan, so textParam and
// planFromAction can read them back without decoding.
Params planParams(std::string_view goal, express::ExpressPlan plan) {
  Params p;
  p.emplace("intent", jsonParam(json::Value(goal)));
  p.emplace("plan", std::make_shared<const express::ExpressPlan>(std::move(plan)));
  return p;
}

// Copies the workload id as it is at planning time; an empty id is attached as an empty string
// rather than left out.
Params workloadParams(const Session& s) {
  Params p;
  p.emplace("workload_id", jsonParam(json::Value(s.workloadID)));
  return p;
}

}  // namespace

// The ask wins unless it is empty or only whitespace, and it is returned untrimmed. The view
// points into either the session or the ask, so both must outlive its use.
std::string_view effectiveGoal(const Session& session, std::string_view ask) {
  return platform::strfmt::trimSpace(ask).empty() ? std::string_view(session.goal) : ask;
}

// A designPlan step anywhere in the session switches the source to the session goal, and goal is
// then ignored entirely.
express::ExpressPlan RulePlanner::planFromSession(const Session& session, std::string_view goal) const {
  const bool designed = std::any_of(session.steps.begin(), session.steps.end(),
                                    [](const Step& st) { return st.kind == ActionKind::designPlan; });
  return express::AnalyzeIntent(designed ? std::string_view(session.goal) : goal, hosting_);
}

Proposal RulePlanner::PlanStage(const Session& session, Stage stage, std::string_view ask) const {
  const std::string_view goal = effectiveGoal(session, ask);
  switch (stage) {
    case Stage::design: {
      // Design always analyzes the effective goal, even after a design step, so a new ask here
      // redesigns.
      express::ExpressPlan plan = express::AnalyzeIntent(goal, hosting_);
      std::string summary = fmt::format("Build a {} workload ({}, {}).", plan.Name, plan.Version, plan.Size);
      // The goal is cut to kRationaleGoalBytes before quoting, so an 81-byte goal shows 80 bytes
      // plus the ellipsis; the intent parameter keeps the full goal.
      std::string rationale =
          fmt::format("Detected intent {} \xE2\x86\x92 curated profile {} on base. {}",
                      platform::strfmt::quote(truncate(goal, kRationaleGoalBytes)), platform::strfmt::quote(plan.Name),
                      plan.Security);
      std::string narration = fmt::format(
          "I'll design a {} workload for you. {} Confirm to lock the design, or tell me to adjust it.", plan.Name,
          plan.Description);
      return propose(ActionKind::designPlan, stage, std::move(summary), rationale, planParams(goal, std::move(plan)),
                     std::move(narration));
    }
    case Stage::scaffold: {
      // The intent parameter still carries the effective goal, even when the plan came from the
      // session goal.
      express::ExpressPlan plan = planFromSession(session, goal);
      std::string summary = fmt::format("Scaffold the {} manifest + {} env var(s).", plan.Name, plan.EnvVars.size());
      std::string narration = fmt::format(
          "Scaffolding the manifest for {}. It runs on {} with {} storage. Confirm to continue to build.", plan.Name,
          plan.Size, plan.Storage);
      return propose(ActionKind::scaffoldManifest, stage, std::move(summary),
                     "Turn the locked design into a Jorvainer manifest with sane defaults; secrets stay client-side "
                     "(AGE).",
                     planParams(goal, std::move(plan)), std::move(narration));
    }
    case Stage::build: {
      express::ExpressPlan plan = planFromSession(session, goal);
      std::string summary = fmt::format("Build & sign the {} image on a curated base.", plan.Name);
      std::string narration = fmt::format(
          "Building {} on a curated base. Every build decision is inspectable and the signed digest is recorded to "
          "TessaryLedger. Confirm to build.",
          plan.Name);
      return propose(ActionKind::buildImage, stage, std::move(summary),
                     "Build from a curated, source-available base (no public distro, no Dockerfile) so the image is "
                     "auditable; sign for provenance.",
                     planParams(goal, std::move(plan)), std::move(narration));
    }
    case Stage::deploy: {
      express::ExpressPlan plan = planFromSession(session, goal);
      std::string summary = fmt::format("Deploy {} to Jorvainer/JorvVisor.", plan.Name);
      std::string narration =
          fmt::format("Ready to deploy {}. Confirm to go live, or skip to stay in build.", plan.Name);
      return propose(ActionKind::deployWorkload, stage, std::move(summary),
                     "Deploy the signed workload; the runtime (Jorvainer vs JorvVisor) is chosen transparently from "
                     "the workload profile.",
                     planParams(goal, std::move(plan)), std::move(narration));
    }
    // Observe and manage ignore the ask; their actions depend only on the session's workload id.
    case Stage::observe:
      return propose(ActionKind::observeSnapshot, stage, "Snapshot status + recent logs.",
                     "Pull live status and logs so you can confirm the workload is healthy.", workloadParams(session),
                     "Let's check it's running. Confirm to pull status + logs.");
    case Stage::manage: {
      Params params = workloadParams(session);
      // A status op is not one of the ops IsIrreversible counts, so this proposal is not treated
      // as irreversible.
      params.emplace("op", jsonParam(json::Value("status")));
      return propose(ActionKind::manageAction, stage, "Manage the running workload (start/stop/restart/destroy).",
                     "Day-2 operations on the live workload, all surfaced here.", std::move(params),
                     "It's live. Tell me what to do next: restart, stop, scale, or destroy \xE2\x80\x94 or describe a "
                     "new workload to start fresh.");
    }
    // Done breaks out to the shared return below, as does any stage value not listed.
    case Stage::done:
      break;
  }
  // Only narration and no action, so callers must check the action before using it.
  return {std::nullopt, "All set. Describe a new workload whenever you're ready."};
}

}  // namespace ostrel::vibe
