// Finding a program on a search path, as a shell would before running it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform::proc {

// The first "<dir>/<name>" that is a regular file the process may execute,
// for each directory of the colon-separated `searchPath` in order (an empty
// entry is the working directory). A `name` holding '/' is checked as it
// stands. None when nothing fits or `searchPath` is empty.
std::optional<std::string> lookPath(std::string_view name, std::string_view searchPath);
// The same over this process's PATH ("/usr/local/bin:/usr/bin:/bin" when
// unset), where run() finds its programs.
std::optional<std::string> lookPath(std::string_view name);

}  // namespace ostrel::platform::proc
