/*
 * Holds the fixed lists of action types, outcomes and delegation types, and tests a string against
 * them by exact, case-sensitive linear search.
 */
#include "pkg/aicompliance/record.hpp"

#include <algorithm>
#include <array>

namespace ostrel::aicompliance {
namespace {

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// The six stateful action types; isActionType adds data_access and other, for eight in total.
constexpr std::array<std::string_view, 6> kStateful = {"tool_invocation", "content_generation", "deployment",
                                                       "code_change",     "secret_rotation",    "message_send"};

}  // namespace

bool isActionType(std::string_view s) { return IsStateful(s) || s == "data_access" || s == "other"; }
bool IsStateful(std::string_view s) { return in(kStateful, s); }
bool isOutcome(std::string_view s) {
  return in(std::array<std::string_view, 3>{"success", "error", "partial"}, s);
}
bool isDelegationType(std::string_view s) {
  return in(std::array<std::string_view, 4>{"verifiable_credential", "oauth_token_ref", "role_assignment", "none"}, s);
}

}  // namespace ostrel::aicompliance
