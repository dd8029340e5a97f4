#include "pkg/express/intent_rules.hpp"

#include <array>

#include "pkg/workloadname/workloadname.hpp"
#include "platform/strfmt/ascii.hpp"

namespace ostrel::express {

std::string planToBase(const ExpressPlan& plan) {
  const auto has = [&](std::string_view part) { return plan.Version.find(part) != std::string::npos; };
  if (has("Node")) return "jorv-runtime-node-20";
  if (has("Python")) return "jorv-runtime-python-312";
  if (has("Java")) return "jorv-runtime-java-21";
  if (plan.Name == "Static Site" || plan.Name == "Web Server") return "jorv-runtime-web";
  return "jorv-runtime-minimal";
}

bool isDesktopIntent(std::string_view intent) {
  static constexpr std::array<std::string_view, 23> desktopKeywords = {
      "chrome", "firefox", "browser",  "gimp",  "photo editor", "image editor",  "vlc",     "media player",
      "video player", "libreoffice", "office", "spotify", "music player", "steam", "gaming", "game",
      "blender", "obs", "screen record", "desktop", "gui", "display", "graphical"};
  const std::string lower = platform::strfmt::asciiLower(intent);
  for (std::string_view k : desktopKeywords) {
    if (lower.find(k) != std::string::npos) return true;
  }
  return false;
}

std::string expressWorkloadName(std::string_view planName, const RandomID& randomID) {
  std::string name = platform::strfmt::asciiLower(planName);
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  name.append(1, '-').append(randomID(5));
  if (workloadname::isValidWorkloadName(name)) return name;
  return "workload-" + randomID(8);
}

}  // namespace ostrel::express
