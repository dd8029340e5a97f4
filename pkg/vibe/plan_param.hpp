// The express plan an action carries in its "plan" parameter.
#pragma once

#include <optional>

#include "pkg/express/express.hpp"
#include "pkg/vibe/session.hpp"

namespace ostrel::vibe {

// The plan the planner attached, or one decoded from a JSON object a client
// put there with an edit (members matched by name, then ignoring case;
// unknown ones ignored; a member of the wrong type makes it no plan).
// Nothing without a "plan" parameter or when it holds anything else.
std::optional<express::ExpressPlan> planFromAction(const Action& action);

// A plan from its JSON form (express::toJson); nothing when `v` is not an
// object or a member has the wrong type.
std::optional<express::ExpressPlan> planFromJson(const platform::json::Value& v);

}  // namespace ostrel::vibe
