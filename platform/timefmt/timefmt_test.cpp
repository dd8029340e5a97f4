/*
 * Pins the text forms of timefmt with fixed cases: RFC 3339 formatting in UTC and in zones set
 * through TZ, zoned round trips, parse successes and failures with their error prefix, and
 * duration formatting and parsing up to the int64 limits. LocalZone swaps the process's TZ
 * variable for one scope and restores it afterwards.
 */
#include "platform/timefmt/timefmt.hpp"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ostrel::platform::timefmt {
namespace {

using namespace std::chrono;

// Builds an instant from a day plus a time of day; duration_cast converts nanoseconds into the
// clock's own tick.
TimePoint at(sys_days day, nanoseconds offset) { return TimePoint{duration_cast<TimePoint::duration>(day.time_since_epoch() + offset)}; }

TEST(RFC3339, Format) {
  const auto day = sys_days{2026y / December / 14};
  const auto base = hours{13} + minutes{57} + seconds{28};
  const struct {
    TimePoint t;
    // `nano` is the expected formatRFC3339Nano text, and `whole` is the expected formatRFC3339
    // text for the same instant.
    std::string_view nano, whole;
  } cases[] = {
      {at(day, base), "2026-12-14T13:57:28Z", "2026-12-14T13:57:28Z"},
      {at(day, base + milliseconds{500}), "2026-12-14T13:57:28.5Z", "2026-12-14T13:57:28Z"},
      {at(day, base + nanoseconds{123456789}), "2026-12-14T13:57:28.123456789Z", "2026-12-14T13:57:28Z"},
      {at(day, base + microseconds{10}), "2026-12-14T13:57:28.00001Z", "2026-12-14T13:57:28Z"},
      {TimePoint{}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {kZeroTime, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {at(sys_days{1969y / December / 31}, hours{23} + minutes{59} + seconds{59} + milliseconds{250}),
       "1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59Z"},
  };
  // The cases cover the dropped zero fraction, nine digits, leading fraction zeros ("00001"), the
  // epoch, the fixed zero time, and a 1969 instant that must floor to the earlier day.
  for (const auto& c : cases) {
    EXPECT_EQ(formatRFC3339Nano(c.t), c.nano);
    EXPECT_EQ(formatRFC3339(c.t), c.whole);
  }
}

// Sets TZ for one test and restores it afterwards.
class LocalZone {
 public:
  // Keeps the old TZ, or nothing if it was unset, so that the destructor can put back exactly
  // that. tzset makes later local conversions read the new value.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Unsets TZ again when it was absent before, instead of leaving an empty value.
  ~LocalZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(RFC3339, FormatLocalWritesTheZoneOffset) {
  const TimePoint t = at(sys_days{2026y / December / 14}, hours{13} + minutes{57} + seconds{28} + milliseconds{900});
  const struct {
    const char* tz;
    std::string_view want;
  } cases[] = {{"UTC0", "2026-12-14T13:57:28Z"},
               {"CET-1", "2026-12-14T14:57:28+01:00"},
               {"NST+3:30", "2026-12-14T10:27:28-03:30"}};
  for (const auto& c : cases) {
    // A LocalZone per iteration restores TZ before the next case.
    LocalZone zone(c.tz);
    EXPECT_EQ(formatRFC3339Local(t), c.want) << c.tz;
  }
}

TEST(RFC3339, FormatNanoLocalKeepsTheFractionAndTheZeroTime) {
  const TimePoint t = at(sys_days{2026y / December / 14}, hours{13} + minutes{57} + seconds{28} + milliseconds{900});
  LocalZone zone("CET-1");
  EXPECT_EQ(formatRFC3339NanoLocal(t), "2026-12-14T14:57:28.9+01:00");
  // A whole second prints no fraction even in the nano form.
  EXPECT_EQ(formatRFC3339NanoLocal(t - milliseconds{900}), "2026-12-14T14:57:28+01:00");
  // The zero time keeps "Z" although the zone is +01:00.
  EXPECT_EQ(formatRFC3339NanoLocal(kZeroTime), "0001-01-01T00:00:00Z");
}

TEST(RFC3339, ZonedTimesKeepTheirOffset) {
  const TimePoint t = at(sys_days{2026y / December / 14}, hours{13} + minutes{57} + seconds{28} + milliseconds{500});
  {
    LocalZone zone("IST-5:30");
    // The "+05:30" offset comes from TZ through inLocalZone, not from the caller.
    EXPECT_EQ(formatRFC3339NanoZoned(inLocalZone(t)), "2026-12-14T19:27:28.5+05:30");
  }
  {
    LocalZone zone("UTC0");
    EXPECT_EQ(formatRFC3339NanoZoned(inLocalZone(t)), "2026-12-14T13:57:28.5Z");
  }
  // Read back, written back the same whatever the local zone.
  for (std::string_view text : {"2026-12-14T19:27:28.5+05:30", "2026-12-14T08:57:28.000000001-05:00",
                                "2026-12-14T13:57:28Z", "0001-01-01T00:00:00Z"}) {
    // Parsing keeps the offset, so each text is written back unchanged, including a single
    // nanosecond and the zero time.
    auto z = parseRFC3339Zoned(text);
    ASSERT_TRUE(z) << text;
    EXPECT_EQ(formatRFC3339NanoZoned(*z), text);
  }
  // The parsed time is the UTC instant: 19:27:28.5+05:30 equals 13:57:28.5Z.
  EXPECT_EQ(parseRFC3339Zoned("2026-12-14T19:27:28.5+05:30")->time, t);
  // A default ZonedTime is the zero time at offset zero.
  EXPECT_EQ(formatRFC3339NanoZoned({}), "0001-01-01T00:00:00Z");
}

TEST(RFC3339, Parse) {
  const auto day = sys_days{2026y / December / 14};
  const struct {
    std::string_view text;
    TimePoint want;
  } ok[] = {
      {"2026-12-14T13:57:28Z", at(day, hours{13} + minutes{57} + seconds{28})},
      {"2026-12-14t13:57:28.5z", at(day, hours{13} + minutes{57} + seconds{28} + milliseconds{500})},
      {"2026-12-14T13:57:28.1234567891Z", at(day, hours{13} + minutes{57} + seconds{28} + nanoseconds{123456789})},
      {"2026-12-14T15:57:28+02:00", at(day, hours{13} + minutes{57} + seconds{28})},
      {"2026-12-14T00:30:00-01:30", at(day, hours{2})},
      {"2024-02-29T00:00:00Z", at(sys_days{2024y / February / 29}, {})},
      {"0001-01-01T00:00:00Z", kZeroTime},
  };
  for (const auto& c : ok) {
    auto r = parseRFC3339(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // The bad texts each hit one check: the missing 'T' or zone, out-of-range fields, an empty
  // fraction, a colonless offset, trailing text, a year-1 non-zero time, and years outside 1678 to
  // 2261.
  for (std::string_view bad : {"", "2026-12-14", "2026-12-14 13:57:28Z", "2026-12-14T13:57:28", "2026-13-01T00:00:00Z",
                               "2025-02-29T00:00:00Z", "2026-12-14T24:00:00Z", "2026-12-14T13:57:28.Z",
                               "2026-12-14T13:57:28+0200", "2026-12-14T13:57:28Zjunk", "0001-01-01T00:00:01Z",
                               "1500-06-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    auto r = parseRFC3339(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      // rfind at position 0 tests that the message starts with the prefix.
      EXPECT_EQ(r.error().message().rfind("parsing time \"", 0), 0u) << r.error().message();
    }
  }
}

TEST(Duration, Format) {
  const struct {
    nanoseconds d;
    std::string_view want;
  } cases[] = {
      {nanoseconds{0}, "0s"},
      {nanoseconds{1}, "1ns"},
      {nanoseconds{999}, "999ns"},
      {nanoseconds{1200}, "1.2µs"},
      {microseconds{1}, "1µs"},
      {microseconds{1500}, "1.5ms"},
      {milliseconds{1}, "1ms"},
      {milliseconds{999}, "999ms"},
      {seconds{1}, "1s"},
      {milliseconds{1500}, "1.5s"},
      {seconds{30}, "30s"},
      {minutes{1}, "1m0s"},
      {seconds{90}, "1m30s"},
      {hours{2}, "2h0m0s"},
      {hours{1} + seconds{1} + nanoseconds{1}, "1h0m1.000000001s"},
      {-seconds{5}, "-5s"},
      {-microseconds{1500}, "-1.5ms"},
      {nanoseconds{std::numeric_limits<std::int64_t>::max()}, "2562047h47m16.854775807s"},
      {nanoseconds{std::numeric_limits<std::int64_t>::min()}, "-2562047h47m16.854775808s"},
  };
  // The cases include the unit boundaries 999 and 1000 in each range and both int64 extremes; the
  // minimum works only through the unsigned magnitude.
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
  // Calls the template overload, which converts seconds to nanoseconds first.
  EXPECT_EQ(formatDuration(std::chrono::seconds{60}), "1m0s");
}

TEST(Duration, Parse) {
  const struct {
    std::string_view text;
    nanoseconds want;
  } ok[] = {
      {"0", {}},
      {"-0", {}},
      {"1h30m", hours{1} + minutes{30}},
      {"1.5s", milliseconds{1500}},
      {"300ms", milliseconds{300}},
      {"+5s", seconds{5}},
      {"-1m", -minutes{1}},
      {".5h", minutes{30}},
      {"1.s", seconds{1}},
      {"10us", microseconds{10}},
      {"10\xc2\xb5s", microseconds{10}},
      {"10\xce\xbcs", microseconds{10}},
      {"1h1m1s1ms1us1ns", hours{1} + minutes{1} + seconds{1} + milliseconds{1} + microseconds{1} + nanoseconds{1}},
      {"9223372036854775807ns", nanoseconds{std::numeric_limits<std::int64_t>::max()}},
      {"-9223372036854775808ns", nanoseconds{std::numeric_limits<std::int64_t>::min()}},
      {"0.3333333333333333333h", nanoseconds{1'200'000'000'000}},
  };
  for (const auto& c : ok) {
    auto r = parseDuration(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  const struct {
    std::string_view text, error;
  } bad[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1h2", R"(time: missing unit in duration "1h2")"},
      {"3x", R"(time: unknown unit "x" in duration "3x")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
  };
  for (const auto& c : bad) {
    auto r = parseDuration(c.text);
    ASSERT_FALSE(r) << c.text;
    // Error texts are compared whole, including the quoted input and, for unknown units, the
    // quoted unit.
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace ostrel::platform::timefmt
