// Time and duration texts as they appear on the wire and in log lines.
//
//   formatRFC3339Nano(t)  "2026-12-14T13:57:28.5Z"   (UTC, up to nine fraction
//                          digits, trailing zeros dropped, no fraction when zero)
//   formatRFC3339(t)      "2026-12-14T13:57:28Z"     (whole seconds)
//   formatRFC3339Local(t) "2026-12-14T14:57:28+01:00" (whole seconds, local zone)
//   formatRFC3339NanoLocal(t) "2026-12-14T14:57:28.5+01:00"
//   formatRFC3339NanoZoned(inLocalZone(t))
//                         "2026-12-14T19:27:28.5+05:30" (a time in the zone it
//                          was taken or read in)
//   formatDuration(d)     "1m0s", "2h0m0s", "1.5ms", "1.2µs", "0s"
//   parseDuration(text)   "1h30m", "1.5s", "300ms", "-2m" (units ns us µs ms s m h)
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"

namespace ostrel::platform::timefmt {

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// The zero time of records, written "0001-01-01T00:00:00Z". The clock reaches
// only the years 1678 to 2262, so the zero time is the clock's minimum.
inline constexpr TimePoint kZeroTime = TimePoint::min();

std::string formatRFC3339Nano(TimePoint t);
std::string formatRFC3339(TimePoint t);
// Whole seconds in the server's local time zone: "2026-12-14T14:57:28+01:00",
// or with "Z" where the zone's offset is zero.
std::string formatRFC3339Local(TimePoint t);
// Like formatRFC3339Nano in the server's local time zone:
// "2026-12-14T14:57:28.5+01:00"; the zero time stays "0001-01-01T00:00:00Z".
std::string formatRFC3339NanoLocal(TimePoint t);

// A time with the offset of the zone it belongs to, so that a time read from
// a file is written back as it was.
struct ZonedTime {
  TimePoint time = kZeroTime;
  int offsetSeconds = 0;  // east of UTC
  bool operator==(const ZonedTime&) const = default;
};

// `t` with the server's local offset at that moment.
ZonedTime inLocalZone(TimePoint t);
// Up to nine fraction digits (trailing zeros dropped), then "Z" for offset
// zero or "+hh:mm"/"-hh:mm"; the zero time is "0001-01-01T00:00:00Z".
std::string formatRFC3339NanoZoned(const ZonedTime& t);

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)". The letters T and
// Z may be lower case. Midnight UTC of January 1 of year 1 is kZeroTime; other
// times outside the clock's years are errors. Errors name the text.
Result<TimePoint> parseRFC3339(std::string_view text);
// The same, keeping the offset.
Result<ZonedTime> parseRFC3339Zoned(std::string_view text);

// The duration as hours, minutes and seconds with unit letters, leading zero
// units left out; below one second in the largest fitting unit (ns, µs, ms).
std::string formatDuration(Duration d);
template <class Rep, class Period>
std::string formatDuration(std::chrono::duration<Rep, Period> d) {
  return formatDuration(std::chrono::duration_cast<Duration>(d));
}

// Parses a signed sequence of decimal numbers with units, such as "1h30m" or
// "-1.5s"; "0" needs no unit. Errors: `time: invalid duration "<text>"`,
// `time: missing unit in duration "<text>"`, `time: unknown unit "<u>" in duration "<text>"`.
Result<Duration> parseDuration(std::string_view text);

}  // namespace ostrel::platform::timefmt
