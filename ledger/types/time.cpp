/*
 * Converts Time to and from RFC 3339 text, and the zero instant's exact text stands for the unset
 * Time in both directions.
 */
#include "ledger/types/time.hpp"

#include "platform/timefmt/timefmt.hpp"

namespace ostrel::ledger::types {
namespace {
constexpr std::string_view kZeroText = "0001-01-01T00:00:00Z";
}

platform::Result<Time> Time::parse(std::string_view text) {
  // Only this exact spelling maps to the unset Time; any other text, even an equal instant written
  // differently, goes to the parser.
  if (text == kZeroText) return Time();
  auto t = platform::timefmt::parseRFC3339(text);
  if (!t) return t.error();
  return Time(*t);
}

std::string Time::rfc3339() const {
  return set_ ? platform::timefmt::formatRFC3339Nano(t_) : std::string(kZeroText);
}

std::string Time::rfc3339Seconds() const {
  return set_ ? platform::timefmt::formatRFC3339(t_) : std::string(kZeroText);
}

}  // namespace ostrel::ledger::types
