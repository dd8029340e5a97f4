/*
 * Encodes and decodes alert records as JSON through platform::record::Codec with the Rules policy,
 * which reports errors by dotted path, keeps empty lists apart from null, and writes ZonedTime
 * leaves as RFC 3339 text with zone and nanoseconds. Decoding a rule needs a JSON object first;
 * the rules file goes through the same codec as an array. generateID prefers random bytes and
 * falls back to a timestamp.
 */
#include "pkg/alerting/records.hpp"

#include <ctime>
#include <type_traits>

#include <fmt/format.h>

#include "platform/crypto/crypto.hpp"
#include "platform/record/record.hpp"

namespace ostrel::alerting {

namespace json = platform::json;
using platform::Error;

namespace {

// An empty path names the whole record, as in "invalid alert rule: rule must be an object".
Error invalid(const std::string& path, std::string_view want) {
  return Error("invalid alert rule: " + (path.empty() ? std::string("rule") : path) + " must be " + std::string(want));
}

struct Rules : platform::record::DottedPaths {
  // An empty actions vector or config map encodes as []/{}, unlike nullopt, which encodes as null.
  static constexpr bool kEmptyListIsNull = false;

  template <class T>
  static bool isEmptyLeaf(const T&) {
    return false;  // only optionals are omitted
  }

  template <class T>
  static json::Value encodeLeaf(const T& v) {
    if constexpr (std::is_same_v<T, ZonedTime>) return json::Value(platform::timefmt::formatRFC3339NanoZoned(v));
    else return json::Value(v);
  }

  template <class T>
  static Error decodeLeaf(const json::Value& in, T& out, const std::string& path) {
    // A time must be a JSON string; a parse failure keeps the parser's cause, wrapped with the
    // member's path.
    if constexpr (std::is_same_v<T, ZonedTime>) {
      if (!in.is_string()) return invalid(path, "a time text");
      auto t = platform::timefmt::parseRFC3339Zoned(in.get_ref<const std::string&>());
      if (!t) return Error::wrap("invalid alert rule: " + path, t.error());
      out = *t;
    } else if (const char* want = platform::record::decodePlainLeaf(in, out)) {
      return invalid(path, want);
    }
    return {};
  }

  static Error typeError(const json::Value&, const std::string& path, platform::record::Shape want) {
    return invalid(path, platform::record::shapeName(want));
  }
};

using Codec = platform::record::Codec<Rules>;

}  // namespace

json::Value toJson(const AlertRule& rule) { return Codec::encode(rule); }
json::Value toJson(const Alert& alert) { return Codec::encode(alert); }

platform::Result<AlertRule> ruleFromJson(const json::Value& value) {
  // Checked first, so a top-level array or string gets this message rather than a codec error.
  if (!value.is_object()) return invalid("", "an object");
  AlertRule rule;
  if (Error err = Codec::decode(value, rule, "")) return err;
  return rule;
}

std::string encodeRulesFile(const std::vector<AlertRule>& rules) {
  return json::encodeIndentedFile(toJsonList(rules), 2);
}

platform::Result<std::vector<AlertRule>> decodeRulesFile(std::string_view text) {
  auto value = json::decodeBody(text);
  // Text that does not decode as JSON fails before the codec; "null" decodes and yields no rules.
  if (!value) return Error("not JSON");
  std::vector<AlertRule> rules;
  if (Error err = Codec::decode(*value, rules, "rules")) return err;
  return rules;
}

std::string generateID(std::string_view prefix, platform::TimePoint now) {
  // 6 random bytes give 12 hex digits. In the fallback, tm_year counts from 1900, so %100 gives
  // the year's last two digits, and hexEncode of the 12-character stamp gives 24 hex digits.
  if (auto bytes = platform::crypto::randomBytes(6)) return std::string(prefix) + platform::crypto::hexEncode(*bytes);
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  const std::string stamp = fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}", local.tm_year % 100, local.tm_mon + 1,
                                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(prefix) + platform::crypto::hexEncode(stamp);
}

}  // namespace ostrel::alerting
