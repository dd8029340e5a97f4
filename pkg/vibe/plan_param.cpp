/*
 * Reads an express plan out of an action's "plan" parameter, either the shared plan object the
 * planner attached or a JSON object a client put there. planFromJson reads every text member
 * through one reader, then the optional envVars array, and one failed read rejects the whole plan.
 */
#include "pkg/vibe/plan_param.hpp"

namespace ostrel::vibe {

namespace json = platform::json;

std::optional<express::ExpressPlan> planFromJson(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  express::ExpressPlan p;
  json::ObjectReader r(v);
  // The chain stops at the first failing read, and any failure makes the plan absent rather than
  // partly filled.
  const bool typed = r.text("name", p.Name) && r.text("version", p.Version) && r.text("icon", p.Icon) &&
                     r.text("description", p.Description) && r.text("size", p.Size) &&
                     r.text("sizeDetail", p.SizeDetail) && r.text("security", p.Security) &&
                     r.text("network", p.Network) && r.text("storage", p.Storage) &&
                     r.text("monthlyCost", p.MonthlyCost) && r.text("connectionString", p.ConnectionString) &&
                     r.text("url", p.URL);
  if (!typed) return std::nullopt;
  const json::Value* env = r.raw("envVars");
  // An absent or null envVars gives a plan with no variables.
  if (env == nullptr || env->is_null()) return p;
  if (!env->is_array()) return std::nullopt;
  for (const json::Value& item : *env) {
    express::EnvVar e;
    // A null entry still adds a variable with every field left default.
    if (!item.is_null()) {
      json::ObjectReader er(item);
      if (!(er.text("key", e.Key) && er.text("value", e.Value) && er.text("description", e.Description) && er.ok())) {
        return std::nullopt;
      }
    }
    p.EnvVars.push_back(std::move(e));
  }
  return p;
}

std::optional<express::ExpressPlan> planFromAction(const Action& action) {
  auto it = action.params.find("plan");
  if (it == action.params.end()) return std::nullopt;
  // An attached plan comes back as a copy of the shared object; any other parameter is decoded as
  // JSON.
  if (const auto* plan = std::get_if<PlanRef>(&it->second)) return **plan;
  return planFromJson(*jsonOf(it->second));
}

}  // namespace ostrel::vibe
