// The chat-deploy session routes (tier convert), under /api/v1:
//   POST /vibe/session            {goal, mode}: a new session with its design proposal
//   POST /vibe/session/{id}/turn  {intent, ask?, params?}: confirm, edit, skip or ask
//   GET  /vibe/session/{id}       the session
// Success: 200 {"session": <session>, "success": true}. Failures:
// {"error": {"code", "message"}, "success": false}, checked in this order:
//   400 INVALID_JSON  "Could not parse request body" (start, turn: not the
//                     request record, or its first value runs past 262,144 bytes)
//   400 EMPTY_GOAL    "Describe what you want to build" (start: blank goal)
//   400 BAD_INTENT    "intent must be confirm, skip, edit, or ask" (turn; the
//                     intent is trimmed and lower-cased first)
//   401 UNAUTHORIZED  "authentication required" (no workspace)
//   400 START_FAILED  the orchestrator's refusal
//   404 NOT_FOUND     "session not found" (unknown, expired or another
//                     workspace's session)
//   409 NO_PROPOSAL   "no action awaiting confirmation" (turn)
//   400 TURN_FAILED   any other turn error, such as an edit that would leave
//                     the proposal more than 64 parameters or 1 MiB of them
// All three are blocking: they wait on the session's lock, which a turn
// holds through child processes and the ledger call.
#pragma once

#include <cstddef>

#include "pkg/vibe/orchestrator.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::agents {

inline constexpr std::size_t MaxVibeBody = 262144;

platform::http::Handler handleVibeStart(vibe::Orchestrator& orchestrator);
platform::http::Handler handleVibeTurn(vibe::Orchestrator& orchestrator);
platform::http::Handler handleVibeGet(vibe::Orchestrator& orchestrator);

}  // namespace ostrel::app::agents
