// Text forms used in messages:
//   quote(s)    the "%q" form: s in double quotes with Go-style escapes
//               (\" \\ \a \b \f \n \r \t \v, \xHH for other control bytes and
//               for bytes that are not valid UTF-8, \uHHHH or \UHHHHHHHH for
//               characters that do not print, such as U+00A0 or U+200B);
//   "{}" of an Error in fmt::format prints its message (the "%v" and "%w"
//               forms); durations print with timefmt::formatDuration;
//   trimSpace(s) s without leading and trailing ASCII white space
//               (space, \t, \n, \v, \f, \r);
//   splitList(s, sep)  the entries of a `sep`-separated list, in order, each
//               trimmed with trimSpace, empty ones dropped (views into s);
//   splitLines(s)  the lines of s split at each line feed, as they are (empty
//               ones kept; none for an empty s; views into s).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/errors/result.hpp"

namespace ostrel::platform::strfmt {

std::string quote(std::string_view s);
void appendQuoted(std::string& out, std::string_view s);

constexpr std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> splitList(std::string_view s, char sep);
std::vector<std::string_view> splitLines(std::string_view s);

}  // namespace ostrel::platform::strfmt

template <>
struct fmt::formatter<ostrel::platform::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const ostrel::platform::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
