/*
 * Resolves a program name the way a shell does before running it. A name holding '/' is tested as
 * it stands, while any other name is tried in each colon-separated search directory in order.
 */
#include "platform/proc/look_path.hpp"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform::proc {
namespace {

// stat follows symbolic links, and the S_ISREG check turns away directories, which access(X_OK)
// alone would accept.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return isExecutableFile(path) ? std::optional(path) : std::nullopt;
  }
  if (name.empty() || searchPath.empty()) return std::nullopt;
  for (;;) {
    const auto colon = searchPath.find(':');
    std::string_view dir = searchPath.substr(0, colon);
    // An empty entry, as in "::" or a leading ':', gives the path "./name".
    std::string path = dir.empty() ? "." : std::string(dir);
    path.append("/").append(name);
    if (isExecutableFile(path)) return path;
    if (colon == std::string_view::npos) return std::nullopt;
    searchPath.remove_prefix(colon + 1);
  }
}

std::optional<std::string> lookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  // The fallback applies only when PATH is unset. A PATH set to the empty string finds nothing.
  return lookPath(name, path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace ostrel::platform::proc
