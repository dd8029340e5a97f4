/*
 * Turns clock time points into RFC 3339 texts and back, and nanosecond durations into unit texts
 * such as "1h30m" and back. Every time formatter goes through formatTime, which shifts the instant
 * by a zone offset and splits it into a calendar date and a time of day; the local variants first
 * ask inLocalZone for the offset at that instant. parseRFC3339Zoned checks the fixed 19-character
 * date and time head by position, then reads an optional fraction and a required zone, and
 * parseRFC3339 drops the offset. Both directions map the zero time to and from one fixed year-1
 * text that lies outside the clock's range.
 */
#include "platform/timefmt/timefmt.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <cstdint>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::platform::timefmt {
namespace {

using namespace std::chrono;

// Pads with zeros on the left up to `width` digits and writes longer numbers whole: v=7, width 2
// gives "07"; v=12345, width 4 gives "12345".
void appendPadded(std::string& out, long long v, int width) {
  // 24 bytes hold any long long in decimal, sign included.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out += '0';
  out.append(buf, r.ptr);
}

// `t` on the wall clock of a zone `offsetSeconds` east of UTC, with that
// zone's suffix ("Z" for offset zero).
std::string formatTime(TimePoint t, bool fraction, int offsetSeconds = 0) {
  // kZeroTime is the clock's minimum, not a year-1 instant, so its text is fixed here, before the
  // offset is added, and keeps "Z" in every zone.
  if (t == kZeroTime) return "0001-01-01T00:00:00Z";
  // Adding the offset makes the split below yield that zone's wall clock: 13:57:28Z with 19800 s
  // gives 19:27:28.
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()) + seconds{offsetSeconds};
  // floor rather than truncation, so times before 1970 land on the earlier day:
  // 1969-12-31T23:59:59.25Z is -750 ms, which floors to day -1 and leaves 86399.25 s as the time
  // of day.
  const auto day = floor<days>(ns);
  const year_month_day ymd{sys_days{day}};
  const hh_mm_ss<nanoseconds> hms{ns - day};
  std::string out;
  out.reserve(32);
  appendPadded(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  appendPadded(out, hms.hours().count(), 2);
  out += ':';
  appendPadded(out, hms.minutes().count(), 2);
  out += ':';
  appendPadded(out, hms.seconds().count(), 2);
  long long frac = hms.subseconds().count();
  if (fraction && frac != 0) {
    int digits = 9;
    // Drops trailing zeros while counting the digits that remain: 500000000 becomes 5 with 1 digit
    // (".5"), and 10 µs (10000) becomes 1 with 5 digits, padded to ".00001". frac is nonzero here,
    // so the loop ends.
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    out += '.';
    appendPadded(out, frac, digits);
  }
  // An offset of zero is written "Z", never "+00:00".
  if (offsetSeconds == 0) {
    out += 'Z';
    return out;
  }
  out += offsetSeconds < 0 ? '-' : '+';
  // Leftover seconds of the offset are not written: -12600 s gives "-03:30".
  const int abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  appendPadded(out, abs / 3600, 2);
  out += ':';
  appendPadded(out, (abs / 60) % 60, 2);
  return out;
}

// Reads exactly `n` decimal digits at `pos`.
bool digitsAt(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Checks the bounds before reading; on a false return `out` may hold a partial value.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string formatRFC3339Nano(TimePoint t) { return formatTime(t, true); }
// Without the fraction the subseconds are cut off, not rounded: 13:57:28.9 prints as 13:57:28.
std::string formatRFC3339(TimePoint t) { return formatTime(t, false); }

ZonedTime inLocalZone(TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  // If the conversion fails, the offset is 0 and the time is written as UTC with "Z".
  if (localtime_r(&secs, &local) == nullptr) return {t, 0};
  // tm_gmtoff is seconds east of UTC at that instant, so a daylight-saving shift follows the time
  // itself.
  return {t, static_cast<int>(local.tm_gmtoff)};
}

std::string formatRFC3339NanoZoned(const ZonedTime& t) { return formatTime(t.time, true, t.offsetSeconds); }
std::string formatRFC3339Local(TimePoint t) { return formatTime(t, false, inLocalZone(t).offsetSeconds); }
std::string formatRFC3339NanoLocal(TimePoint t) { return formatTime(t, true, inLocalZone(t).offsetSeconds); }

Result<TimePoint> parseRFC3339(std::string_view s) {
  auto zoned = parseRFC3339Zoned(s);
  if (!zoned) return zoned.error();
  return zoned->time;
}

Result<ZonedTime> parseRFC3339Zoned(std::string_view s) {
  const auto fail = [&](std::string_view why) {
    return Error("parsing time " + strfmt::quote(s) + ": " + std::string(why));
  };
  int y, mo, d, h, mi, sec;
  // The size check has to come before the first direct index, s[4]; digitsAt checks its own
  // bounds.
  if (!digitsAt(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digitsAt(s, 5, 2, mo) || s[7] != '-' ||
      !digitsAt(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digitsAt(s, 11, 2, h) || s[13] != ':' ||
      !digitsAt(s, 14, 2, mi) || s[16] != ':' || !digitsAt(s, 17, 2, sec)) {
    return fail("not in RFC 3339 form");
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Catches month 13 and February 29 of non-leap years such as 2025.
  if (!ymd.ok()) return fail("day or month out of range");
  // Rejects a leap second (60) and "24:00:00".
  if (h > 23 || mi > 59 || sec > 59) return fail("time of day out of range");

  std::size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    const std::size_t n = pos - start;
    if (n == 0) return fail("missing fraction digits");
    // Any number of fraction digits is accepted, but only the first nine count, truncated: ".5"
    // gives 500000000 and ".1234567891" gives 123456789.
    for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < n ? s[start + i] - '0' : 0);
  }
  int offsetMinutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // Only the "+hh:mm" form passes: in "+0200" the character at pos+3 is '0', not ':'. The pos+3
    // check keeps that index inside the text.
    if (!digitsAt(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digitsAt(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return fail("bad time zone offset");
    }
    // The sign applies to the whole offset: "-01:30" gives -90 minutes.
    offsetMinutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("missing time zone");
  }
  // Rejects trailing text such as "Zjunk".
  if (pos != s.size()) return fail("extra text after the time");

  // Only year-1 midnight at offset zero is the zero time; "0001-01-01T00:00:01Z" falls through to
  // the year check and fails.
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && sec == 0 && nanos == 0 && offsetMinutes == 0) return ZonedTime{};
  // The clock's range in whole years (nanoseconds since 1970 in 64 bits).
  if (y < 1678 || y > 2261) return fail("year out of range");
  // Local wall clock from the fields; subtracting the offset gives UTC: 15:57:28+02:00 becomes
  // 13:57:28, and 00:30-01:30 becomes 02:00.
  const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{nanos};
  return ZonedTime{TimePoint{duration_cast<TimePoint::duration>((local - minutes{offsetMinutes}).time_since_epoch())},
                   offsetMinutes * 60};
}

std::string formatDuration(Duration d) {
  // Built from the right end, like the unsigned arithmetic it needs for the
  // most negative value.
  const long long ns = d.count();
  const bool negative = ns < 0;
  // Unsigned wraparound gives the most negative value the magnitude 2^63, which int64 negation
  // cannot hold.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  if (u == 0) return "0s";

  std::string rev;  // reversed text
  // Writes at least one digit, so zero yields the "0" in "1m0s".
  const auto putInt = [&](std::uint64_t v) {
    do {
      rev += static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
  };
  // Writes v / 10^prec with `prec` fraction digits, trailing zeros dropped; returns v / 10^prec.
  const auto putFraction = [&](std::uint64_t v, int prec) {
    // Fraction digits arrive lowest first, so trailing zeros are skipped until the first nonzero
    // digit. For 1200 ns with prec 3, the digits 0 and 0 are skipped, '2' and '.' are written, 1
    // is returned for putInt, and after reversal the text is "1.2µs".
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const char digit = static_cast<char>(v % 10);
      print = print || digit != 0;
      if (print) rev += static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) rev += '.';
    return v;
  };

  if (u < 1'000'000'000) {
    int prec = 0;
    if (u < 1'000) {
      rev += "sn";
    } else if (u < 1'000'000) {
      rev += "s\xb5\xc2";  // "µs" reversed byte by byte
      prec = 3;
    } else {
      rev += "sm";
      prec = 6;
    }
    // With prec 0 (ns), putFraction writes nothing and returns u unchanged.
    putInt(putFraction(u, prec));
  } else {
    rev += 's';
    u = putFraction(u, 9);
    // Minutes and hours are written only while a quotient remains: 90 s leaves 30 then 1, giving
    // "1m30s", while 2 h gives "2h0m0s" because inner zero units stay.
    putInt(u % 60);
    u /= 60;
    if (u > 0) {
      rev += 'm';
      putInt(u % 60);
      u /= 60;
      if (u > 0) {
        rev += 'h';
        putInt(u);
      }
    }
  }
  // The sign goes last because the text is reversed.
  if (negative) rev += '-';
  return std::string(rev.rbegin(), rev.rend());
}

// Adds up number-and-unit terms as an unsigned magnitude capped at 2^63 and applies the sign at
// the end, so -2^63 ns is reachable but +2^63 ns is not.
Result<Duration> parseDuration(std::string_view text) {
  const std::string quoted = strfmt::quote(text);
  const auto invalid = [&] { return Error("time: invalid duration " + quoted); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0" (also "-0" or "+0") needs no unit; "00" goes through the loop and fails for its
  // missing unit.
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid();

  constexpr std::uint64_t kMax = std::uint64_t{1} << 63;  // magnitude of the most negative value
  std::uint64_t total = 0;
  while (!s.empty()) {
    // Each term starts with a digit or '.', so "s" fails here.
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // Whole part.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Overflow is flagged before the multiplication could wrap, but the digits are still
      // consumed. 2^63 itself passes here: 922337203685477580 equals (kMax-1)/10, and the final 8
      // reaches exactly kMax.
      if (whole > (kMax - 1) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kMax) overflow = true;
    }
    if (overflow) return invalid();
    const bool hadWhole = i > 0;
    s.remove_prefix(i);
    // Fraction part: digits beyond what fits are dropped.
    std::uint64_t frac = 0;
    double scale = 1;
    bool hadFrac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t j = 0;
      bool fracOverflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        // Digits that would overflow frac are skipped, and scale grows only with the digits kept,
        // so frac/scale stays the kept value: ".5" gives frac 5 and scale 10.
        if (fracOverflow) continue;
        if (frac > (kMax - 1) / 10) {
          fracOverflow = true;
          continue;
        }
        frac = frac * 10 + static_cast<std::uint64_t>(s[j] - '0');
        scale *= 10;
      }
      hadFrac = j > 0;
      s.remove_prefix(j);
    }
    // "." and ".s" are rejected; "1.s" is allowed.
    if (!hadWhole && !hadFrac) return invalid();
    // Unit.
    std::size_t k = 0;
    while (k < s.size() && s[k] != '.' && (s[k] < '0' || s[k] > '9')) ++k;
    const std::string_view unitText = s.substr(0, k);
    if (unitText.empty()) return Error("time: missing unit in duration " + quoted);
    s.remove_prefix(k);
    std::uint64_t unit;
    if (unitText == "ns") unit = 1;
    else if (unitText == "us" || unitText == "\xc2\xb5s" || unitText == "\xce\xbcs") unit = 1'000;
    else if (unitText == "ms") unit = 1'000'000;
    else if (unitText == "s") unit = 1'000'000'000;
    else if (unitText == "m") unit = 60'000'000'000;
    else if (unitText == "h") unit = 3'600'000'000'000;
    else return Error("time: unknown unit " + strfmt::quote(unitText) + " in duration " + quoted);

    // Checks before multiplying: kMax/3.6e12 is about 2562047, so "3000000h" is invalid.
    if (whole > kMax / unit) return invalid();
    std::uint64_t v = whole * unit;
    if (frac > 0) {
      // The fraction's share is computed in double and truncated: ".5h" gives 5 × 3.6e12/10 =
      // 1.8e12 ns, which is 30 minutes.
      v += static_cast<std::uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    total += v;
    if (total > kMax) return invalid();
  }
  // Unsigned negation then a cast: a total of 2^63 becomes the int64 minimum.
  if (negative) return Duration{static_cast<std::int64_t>(0 - total)};
  // "9223372036854775808ns" reaches total = kMax and fails only here, because it has no minus
  // sign.
  if (total > kMax - 1) return invalid();
  return Duration{static_cast<std::int64_t>(total)};
}

}  // namespace ostrel::platform::timefmt
