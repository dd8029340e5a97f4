// The JSON mapping of the ledger's records, written once for all of them.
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
#include "platform/json/traits.hpp"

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

enum Presence { kAlways, kOmitEmpty };

namespace detail {

using platform::json::IsMap;
using platform::json::IsOptional;
using platform::json::IsVector;

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (std::is_same_v<T, Time>) return v.isZero();
  else if constexpr (std::is_same_v<T, RawJSON>) return v.text.empty();
  else if constexpr (std::is_same_v<T, AnyObject> || std::is_same_v<T, Value>) return v.is_null() || v.empty();
  else if constexpr (IsVector<T>::value || IsMap<T>::value) return v.empty();
  else if constexpr (IsOptional<T>::value) return !v.has_value();
  else return false;  // nested records are always written
}

const char* typeName(const Value& v);
platform::Error mismatch(const Value& v, std::string_view path, std::string_view want);
platform::Error parseRaw(const std::string& text, Value& out);

class Encoder;
class Decoder;

template <class T>
Value encodeValue(const T& v);

template <class T>
platform::Error decodeValue(const Value& j, T& out, const std::string& path);

class Encoder {
 public:
  Value out = Value::object();
  template <class T>
  void operator()(const char* key, const T& field, Presence p = kAlways) {
    if (p == kOmitEmpty && isEmpty(field)) return;
    out[key] = encodeValue(field);
  }
};

class Decoder {
 public:
  Decoder(const Value& obj, const std::string& path) : obj_(obj), path_(path) {}
  template <class T>
  void operator()(const char* key, T& field, Presence = kAlways) {
    if (err) return;
    const Value* m = platform::json::member(obj_, key);
    if (m == nullptr || m->is_null()) return;
    err = decodeValue(*m, field, path_.empty() ? std::string(key) : path_ + "." + key);
  }
  platform::Error err;

 private:
  const Value& obj_;
  const std::string& path_;
};

template <class T>
Value encodeValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return Value(v);
  } else if constexpr (std::is_same_v<T, Time>) {
    return Value(v.rfc3339());
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    Value out;
    if (!v.text.empty() && parseRaw(v.text, out)) return Value();
    return out;
  } else if constexpr (std::is_same_v<T, AnyObject> || std::is_same_v<T, Value>) {
    return Value(v);
  } else if constexpr (IsVector<T>::value) {
    Value arr = Value::array();
    for (const auto& e : v) arr.push_back(encodeValue(e));
    return arr;
  } else if constexpr (IsMap<T>::value) {
    Value obj = Value::object();
    for (const auto& [k, e] : v) obj[k] = encodeValue(e);
    return obj;
  } else if constexpr (IsOptional<T>::value) {
    return v ? encodeValue(*v) : Value();
  } else {
    Encoder enc;
    // Encoding only reads the record; visit is shared with the decoder.
    const_cast<T&>(v).visit(enc);
    return std::move(enc.out);
  }
}

template <class T>
platform::Error decodeValue(const Value& j, T& out, const std::string& path) {
  if (j.is_null()) return {};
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
  } else if constexpr (std::is_same_v<T, AnyObject>) {
    if (!j.is_object()) return mismatch(j, path, "object");
    out = AnyObject(j);
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) return mismatch(j, path, "array");
    out.clear();
    out.resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (auto err = decodeValue(j[i], out[i], path)) return err;
    }
  } else if constexpr (IsMap<T>::value) {
    if (!j.is_object()) return mismatch(j, path, "object");
    for (const auto& [k, e] : j.items()) {
      if (auto err = decodeValue(e, out[k], path)) return err;
    }
  } else if constexpr (IsOptional<T>::value) {
    if (!out) out.emplace();
    return decodeValue(j, *out, path);
  } else {
    if (!j.is_object()) return mismatch(j, path, "object");
    Decoder dec(j, path);
    out.visit(dec);
    return dec.err;
  }
  return {};
}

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
  return detail::encodeValue(record);
}

// Decodes a whole reply body into T. A JSON null leaves T empty.
template <class T>
platform::Result<T> decodeJSON(std::string_view body) {
  auto parsed = detail::parseBody(body);
  if (!parsed) return parsed.error();
  T out{};
  if (auto err = detail::decodeValue(*parsed, out, "")) return err;
  return out;
}

}  // namespace ostrel::ledger::types
