/*
 * Implements the deploy rules. Three readers turn trimmed settings into the enforce switch, the
 * environment's trust level and the US-person flag. CanAccess checks a level against those values,
 * using the requirements from RequiredTrustLevel and RequiresUSPerson. The trust rules trim and
 * upper-case the level first, but isValidLevel matches it exactly.
 */
#include "pkg/exportcontrol/enforce.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "platform/http/headers.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::exportcontrol {
namespace {

using platform::http::equalsIgnoreCase;

// Trims and upper-cases only ASCII a to z; other bytes, including those of multibyte characters,
// pass through unchanged. The lambda takes unsigned char so bytes above 127 are never negative.
std::string normalized(std::string_view level) {
  std::string out(platform::strfmt::trimSpace(level));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return out;
}

}  // namespace

bool EnforcementEnabled(const platform::settings::Source& settings) {
  // An unset setting reads as empty and so counts as off.
  return equalsIgnoreCase(settings.trimmed(kEnforceVar), "on");
}

// std::from_chars accepts a leading '-' but not '+', so one '+' is stripped by hand. "+-3" is
// rejected explicitly because from_chars would otherwise read it as -3.
std::int64_t envTrustLevel(const platform::settings::Source& settings) {
  std::string text = settings.trimmed(kTrustLevelVar);
  std::string_view digits = text;
  const bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && digits.front() == '-')) return 0;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must parse: "3x" and "4.0" stop early, and a value that overflows int64 sets an
  // error, so all of these give 0, while "-1" is accepted as -1.
  return ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

bool envUSPerson(const platform::settings::Source& settings) {
  return equalsIgnoreCase(settings.trimmed(kUSPersonVar), "true");
}

// Any text other than PUBLIC and INTERNAL, including empty or unknown levels, gets the strictest
// requirement, 5.
std::int64_t RequiredTrustLevel(std::string_view level) {
  const std::string l = normalized(level);
  if (l == "PUBLIC") return 0;
  if (l == "INTERNAL") return 4;
  return 5;
}

bool RequiresUSPerson(std::string_view level) {
  const std::string l = normalized(level);
  return l != "PUBLIC" && l != "INTERNAL" && l != "CUI";
}

// Trust is checked before the US-person rule, so a peer failing both gets the trust reason.
// Reasons quote the level as given, not normalized. For example ("INTERNAL", 3, true) gives "trust
// level 3 < required 4 for INTERNAL".
Access CanAccess(std::string_view level, std::int64_t peerTrustLevel, bool peerIsUSPerson) {
  const std::int64_t required = RequiredTrustLevel(level);
  if (peerTrustLevel < required) {
    return {false, fmt::format("trust level {} < required {} for {}", peerTrustLevel, required, level)};
  }
  if (RequiresUSPerson(level) && !peerIsUSPerson) {
    return {false, fmt::format("{} requires a US-person environment (NOFORN)", level)};
  }
  return {true, {}};
}

// Exact comparison, so " CUI" and "cui" fail here even though the trust rules accept them.
bool isValidLevel(std::string_view level) {
  static constexpr std::array<std::string_view, 5> kLevels = {"PUBLIC", "INTERNAL", "CUI", "CUI-NOFORN", "ITAR"};
  return std::find(kLevels.begin(), kLevels.end(), level) != kLevels.end();
}

// Returns a view into the caller's text, so it must not outlive the reference; shorter text comes
// back whole.
std::string_view truncDigest(std::string_view reference) { return reference.substr(0, 16); }

}  // namespace ostrel::exportcontrol
