/*
 * Serves the express analyze route. It decodes the body and takes the manifest road when the
 * manifest member is an object, the intent road otherwise. It attests the input and plan with the
 * advisor, then replies through replyPlan. replyPlan adds the AI label, adds the desktop keys for
 * desktop intents, and sorts the top-level keys before writing.
 */
#include "cmd/ostrel-api/express/analyze.hpp"

#include <map>
#include <string>

#include "pkg/express/intent_rules.hpp"
#include "platform/http/reply.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::express {
namespace {

namespace http = platform::http;
using platform::json::Value;

// The members of `v` in ascending key order (only the top level: the plan
// inside keeps its record order).
Value sortedTopLevel(Value v) {
  // std::map keeps keys in order, so rebuilding through it sorts the top level; the values are
  // moved out, leaving v's members empty.
  std::map<std::string, Value> byKey;
  for (auto& [key, value] : v.items()) byKey.emplace(key, std::move(value));
  Value out = Value::object();
  for (auto& [key, value] : byKey) out[key] = std::move(value);
  return out;
}

void replyPlan(http::ResponseWriter& w, const ostrel::express::ExpressPlan& plan, const std::string& digest,
               bool desktop) {
  Value v = Value::object();
  v["success"] = true;
  v["result"] = ostrel::express::toJson(plan);
  // The attestation digest goes into the label; the tests expect no attestation_digest key when
  // the digest is empty.
  ai::attachAILabel(v, "AI-generated suggestion", "advisory", digest);
  if (desktop) {
    v["is_desktop"] = true;
    v["deployment_mode"] = "desktop";
    Value req = Value::object();
    req["audio"] = true;
    req["display"] = true;
    req["gpu"] = "recommended";
    v["device_requirements"] = std::move(req);
  }
  http::writeJSON(w, 200, sortedTopLevel(std::move(v)));
}

}  // namespace

http::Handler handleExpressAnalyze(ai::Advisor advisor, ostrel::express::Hosting hosting) {
  return [advisor = std::move(advisor), hosting = std::move(hosting)](http::ResponseWriter& w, http::Request& r) {
    // Set before any reply, so failures also carry the JSON type.
    w.header().set("Content-Type", "application/json");
    const auto invalid = [&] { http::writeFailure(w, 400, "INVALID_JSON", "Could not parse request body"); };
    const http::BodyResult body = r.readBody(kMaxAnalyzeBody);
    if (!body.ok()) return invalid();
    auto decoded = platform::json::decodeBody(body.data);
    // A literal null body becomes {}, so it reaches the intent check and answers EMPTY_INTENT, not
    // INVALID_JSON.
    if (decoded && decoded->is_null()) decoded = Value::object();  // a null body sets nothing
    if (!decoded || !decoded->is_object()) return invalid();
    platform::json::ObjectReader reader(*decoded);
    std::string intent;
    // An absent intent leaves the text empty; only a member of the wrong type fails here.
    if (!reader.text("intent", intent)) return invalid();

    // This road ignores the intent, blank or not. A manifest of any other type falls through to
    // the intent road.
    if (const Value* manifest = reader.raw("manifest"); manifest != nullptr && manifest->is_object()) {
      std::string input;
      // The manifest's JSON text is the input that gets attested.
      platform::json::appendTo(input, *manifest);
      const auto plan = ostrel::express::AnalyzeManifest(*manifest, hosting);
      const std::string digest =
          ai::attestExpressSuggestion(advisor, r, "advisor.analyze_manifest", input, &plan, "advisory");
      return replyPlan(w, plan, digest, false);
    }
    if (platform::strfmt::trimSpace(intent).empty()) {
      return http::writeFailure(w, 400, "EMPTY_INTENT", "Intent text is required");
    }
    const auto plan = ostrel::express::AnalyzeIntent(intent, hosting);
    const std::string digest = ai::attestExpressSuggestion(advisor, r, "advisor.suggest_sizing", intent, &plan, "advisory");
    // Only this road can add the desktop keys.
    replyPlan(w, plan, digest, ostrel::express::isDesktopIntent(intent));
  };
}

}  // namespace ostrel::app::express
