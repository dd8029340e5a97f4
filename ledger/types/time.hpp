// Instants as the audit ledger writes them: RFC 3339 text, fractional seconds
// allowed when read. The zero Time, written "0001-01-01T00:00:00Z", means
// "not given" and is what optional time members leave out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"

namespace ostrel::ledger::types {

class Time {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  Time() = default;  // the zero instant
  explicit Time(TimePoint t) : t_(t), set_(true) {}
  static Time now() { return Time(std::chrono::system_clock::now()); }

  // Parses RFC 3339 text with any offset; the zero instant's text gives the
  // zero Time.
  static platform::Result<Time> parse(std::string_view text);
  // RFC 3339 in UTC, fraction digits as needed ("2026-01-31T09:15:00.5Z").
  std::string rfc3339() const;
  // The same to the whole second ("2026-01-31T09:15:00Z"), as queries carry it.
  std::string rfc3339Seconds() const;

  bool isZero() const { return !set_; }
  TimePoint point() const { return t_; }
  bool operator==(const Time&) const = default;

 private:
  TimePoint t_{};
  bool set_ = false;
};

}  // namespace ostrel::ledger::types
