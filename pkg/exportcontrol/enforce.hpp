// The deploy rules: which classification levels this deployment environment
// may run, from the settings read at each use (trimmed of blanks):
//   JORV_EXPORT_CONTROL_ENFORCE          "on" in any case turns the deploy check on
//   JORV_EXPORT_CONTROL_ENV_TRUST_LEVEL  a decimal integer; blank or anything else is 0
//   JORV_EXPORT_CONTROL_US_PERSON        "true" in any case marks a US-person environment
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings/settings.hpp"

namespace ostrel::exportcontrol {

inline constexpr std::string_view kEnforceVar = "JORV_EXPORT_CONTROL_ENFORCE";
inline constexpr std::string_view kTrustLevelVar = "JORV_EXPORT_CONTROL_ENV_TRUST_LEVEL";
inline constexpr std::string_view kUSPersonVar = "JORV_EXPORT_CONTROL_US_PERSON";
inline constexpr std::string_view kStoreVar = "JORV_EXPORT_CONTROL_STORE";

bool EnforcementEnabled(const platform::settings::Source& settings);
std::int64_t envTrustLevel(const platform::settings::Source& settings);
bool envUSPerson(const platform::settings::Source& settings);

// The trust rules; the level is trimmed and upper-cased first. PUBLIC needs
// 0, INTERNAL 4, everything else 5; CUI-NOFORN, ITAR and unknown levels also
// need a US-person environment.
std::int64_t RequiredTrustLevel(std::string_view level);
bool RequiresUSPerson(std::string_view level);

struct Access {
  bool allowed = false;
  std::string reason;  // why not, when refused
};
Access CanAccess(std::string_view level, std::int64_t peerTrustLevel, bool peerIsUSPerson);

// One of the five level texts, exactly (case and blanks matter).
bool isValidLevel(std::string_view level);

// How messages show an image reference: its first 16 bytes.
std::string_view truncDigest(std::string_view reference);

}  // namespace ostrel::exportcontrol
