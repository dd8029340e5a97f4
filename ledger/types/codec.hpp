// The JSON mapping of the ledger's records, through the record codec
// (platform/record).
//
// A record lists its members, in wire order, in a `visit` member template:
//
//   struct Signature {
//     std::string keyid, algorithm, value, cert_chain;
//     template <class V> void visit(V& v) {
//       v("keyid", keyid); v("algorithm", algorithm); v("value", value);
//       v("cert_chain", cert_chain, kOmitEmpty);
//     }
//   };
//
// toJson writes the members in that order, leaving out kOmitEmpty members
// that are empty (empty text, 0, false, zero Time, empty list or map, absent
// optional). decodeJSON reads a reply: unknown members are ignored, a member
// is matched by its exact key and then case-insensitively, null leaves a
// field unchanged, and a member of the wrong JSON type is an error.
//
// Field types: std::string, bool, std::int64_t, double, Time, RawJSON,
// AnyObject, Value (any JSON), std::vector<T>, std::map<std::string, T>, std::optional<T> and
// records. Integers are 64-bit throughout.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "ledger/types/time.hpp"
#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "platform/record/record.hpp"

namespace ostrel::ledger::types {

using Value = platform::json::Value;

// A JSON value held as its compact text, passed on without interpretation.
struct RawJSON {
  std::string text;  // empty: absent
  bool operator==(const RawJSON&) const = default;
};

// A JSON object with values of any type; written with its keys in ascending
// byte order.
using AnyObject = nlohmann::json;

using platform::record::kAlways;
using platform::record::kOmitEmpty;
using platform::record::Presence;

namespace detail {

const char* typeName(const Value& v);
platform::Error mismatch(const Value& v, std::string_view path, std::string_view want);
platform::Error parseRaw(const std::string& text, Value& out);

// The ledger family's rules: Go's encoding/json as the ledger speaks it.
struct Rules {
  static constexpr bool kEmptyListIsNull = false;

  template <class T>
  static bool isEmptyLeaf(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) return v.empty();
    else if constexpr (std::is_same_v<T, bool>) return !v;
    else if constexpr (std::is_arithmetic_v<T>) return v == 0;
    else if constexpr (std::is_same_v<T, Time>) return v.isZero();
    else if constexpr (std::is_same_v<T, RawJSON>) return v.text.empty();
    else if constexpr (std::is_same_v<T, AnyObject> || std::is_same_v<T, Value>) return v.is_null() || v.empty();
    else return false;
  }

  template <class T>
  static Value encodeLeaf(const T& v) {
    if constexpr (std::is_same_v<T, Time>) {
      return Value(v.rfc3339());
    } else if constexpr (std::is_same_v<T, RawJSON>) {
      Value out;
      if (!v.text.empty() && parseRaw(v.text, out)) return Value();
      return out;
    } else {
      return Value(v);  // text, booleans, numbers, any JSON
    }
  }

  template <class T>
  static platform::Error decodeLeaf(const Value& j, T& out, const std::string& path) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return mismatch(j, path, "string");
      out = j.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return mismatch(j, path, "bool");
      out = j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return mismatch(j, path, "int64");
      if (!j.is_number_integer()) return mismatch(j, path, "int64");
      out = j.get<std::int64_t>();
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) return mismatch(j, path, "float64");
      out = j.get<double>();
    } else if constexpr (std::is_same_v<T, Time>) {
      if (!j.is_string()) return mismatch(j, path, "Time");
      auto t = Time::parse(j.get_ref<const std::string&>());
      if (!t) return t.error();
      out = *t;
    } else if constexpr (std::is_same_v<T, RawJSON>) {
      out.text = j.dump();
    } else if constexpr (std::is_same_v<T, Value>) {
      out = j;
    } else {
      static_assert(std::is_same_v<T, AnyObject>);
      if (!j.is_object()) return mismatch(j, path, "object");
      out = AnyObject(j);
    }
    return {};
  }

  static platform::Error typeError(const Value& in, const std::string& path, platform::record::Shape want) {
    return mismatch(in, path, want == platform::record::Shape::object ? "object" : "array");
  }
  // Go names a list element or map value by its field's path.
  static const std::string& elementPath(const std::string& path, std::size_t) { return path; }
  static const std::string& entryPath(const std::string& path, const std::string&) { return path; }
};

using Codec = platform::record::Codec<Rules>;

// Parses a whole reply body (nothing but white space may follow the value).
platform::Result<Value> parseBody(std::string_view body);

}  // namespace detail

// An error when `raw` holds text that is not one JSON value (empty is fine).
inline platform::Error checkRawJSON(const RawJSON& raw) {
  if (raw.text.empty()) return {};
  auto parsed = detail::parseBody(raw.text);
  return parsed ? platform::Error() : parsed.error();
}

// The record as a JSON value, members in its wire order.
template <class T>
Value toJson(const T& record) {
  return detail::Codec::encode(record);
}

// Decodes a parsed value into T. A JSON null leaves T empty.
template <class T>
platform::Result<T> decodeValue(const Value& v) {
  T out{};
  if (auto err = detail::Codec::decode(v, out, "")) return err;
  return out;
}

// Decodes a whole reply body into T. A JSON null leaves T empty.
template <class T>
platform::Result<T> decodeJSON(std::string_view body) {
  auto parsed = detail::parseBody(body);
  if (!parsed) return parsed.error();
  return decodeValue<T>(*parsed);
}

}  // namespace ostrel::ledger::types
