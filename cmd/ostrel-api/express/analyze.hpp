// POST /api/v1/express/analyze: an express plan from an intent in plain words
// or from a converted manifest, labelled as AI advice and attested.
//
// Body (at most 1 MiB): {"intent": text, "manifest": any JSON}. A manifest
// that is a JSON object wins (plan from the manifest, attested as
// "advisor.analyze_manifest" with the manifest's JSON as input); a manifest
// that is null or not an object is ignored. Otherwise a non-blank intent
// gives the plan of the intent ("advisor.suggest_sizing"), with the desktop
// keys when the intent asks for a desktop application.
// Reply 200, keys sorted: ai_disclosure, ai_generated, ai_label,
// [attestation_digest], [deployment_mode, device_requirements, is_desktop],
// oversight "advisory", result (the plan), success.
// Failures: 400 INVALID_JSON "Could not parse request body" (also a body over
// the limit or a mistyped member), 400 EMPTY_INTENT "Intent text is required".
#pragma once

#include <cstddef>

#include "cmd/ostrel-api/ai/ai_handlers.hpp"
#include "pkg/express/express.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::express {

inline constexpr std::size_t kMaxAnalyzeBody = 1u << 20;

platform::http::Handler handleExpressAnalyze(ai::Advisor advisor, ostrel::express::Hosting hosting);

}  // namespace ostrel::app::express
