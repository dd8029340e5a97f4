// The record codec: C++ records mapped to JSON values and back, written once
// for every family of records.
//
// A record lists its members, in wire order, either in a member template
//
//   struct Signature {
//     std::string keyid, value;
//     template <class V> void visit(V& v) { v("keyid", keyid); v("value", value, kOmitEmpty); }
//   };
//
// or in a free function found by argument-dependent lookup,
// `template <class V> void fields(V& v, R& r)` (R const or not), calling
// `v(key, r.member, presence)` the same way. One description serves both
// directions.
//
// The codec handles records, std::optional, std::vector and text-keyed
// std::map (any comparator). A family gives the rest in its Rules:
//
//   struct Rules {
//     static constexpr bool kEmptyListIsNull;  // an empty list is written as null
//     template <class T> static bool isEmptyLeaf(const T&);
//     template <class T> static json::Value encodeLeaf(const T&);
//     template <class T> static Error decodeLeaf(const json::Value&, T&, const std::string& path);
//     static Error typeError(const json::Value& in, const std::string& path, Shape want);
//     static std::string elementPath(const std::string& path, std::size_t index);
//     static std::string entryPath(const std::string& path, const std::string& key);
//   };
// DottedPaths gives the two paths, decodePlainLeaf and shapeName the usual
// leaves and error words.
//
// Writing: members in record order; kOmitEmpty members are left out when
// empty (an absent optional, an empty list or map, or what isEmptyLeaf says);
// nested records are always written; map keys in ascending byte order.
// Reading: unknown members are ignored; a member is matched by its exact key,
// then case-insensitively (json::member); null leaves a member, a list
// element or a map value at its default.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"

namespace ostrel::platform::record {

enum Presence { kAlways, kOmitEmpty };

// The JSON shapes a container or record needs, for type errors.
enum class Shape { object, list };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class T, class Compare>
struct IsMap<std::map<std::string, T, Compare>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

namespace detail {

struct Probe {
  template <class T>
  void operator()(const char*, T&, Presence = kAlways) {}
};

template <class T>
concept HasVisit = requires(T& r, Probe& p) { r.visit(p); };
template <class T>
concept HasFields = requires(T& r, Probe& p) { fields(p, r); };

}  // namespace detail

template <class T>
concept Record = detail::HasVisit<std::remove_const_t<T>> || detail::HasFields<std::remove_const_t<T>>;

// Calls `v` with each member of `r`, in record order.
template <class V, Record R>
void describe(V& v, R& r) {
  using Plain = std::remove_const_t<R>;
  if constexpr (detail::HasVisit<Plain>) {
    // Writing only reads the record; the description is shared with reading.
    const_cast<Plain&>(r).visit(v);
  } else {
    fields(v, r);
  }
}

// Pieces that families share in their Rules.

// Paths of list elements and map entries: "steps[2]", "labels.app".
struct DottedPaths {
  static std::string elementPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
  }
  static std::string entryPath(const std::string& path, const std::string& key) { return path + "." + key; }
};

// "an object" or "a list", for type errors.
inline const char* shapeName(Shape shape) { return shape == Shape::object ? "an object" : "a list"; }

template <class T>
inline constexpr bool kPlainLeaf = std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, double>;

// Reads a text, boolean or floating-point leaf. Returns nullptr when `out`
// was filled, else what `in` must be ("a text", "a boolean", "a number").
template <class T>
  requires kPlainLeaf<T>
const char* decodePlainLeaf(const json::Value& in, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!in.is_string()) return "a text";
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!in.is_boolean()) return "a boolean";
  } else {
    if (!in.is_number()) return "a number";
  }
  out = in.get<T>();
  return nullptr;
}

template <class Rules>
class Codec {
 public:
  template <class T>
  static json::Value encode(const T& v) {
    if constexpr (Record<T>) {
      Writer w;
      describe(w, v);
      return std::move(w.out);
    } else if constexpr (IsOptional<T>::value) {
      return v ? encode(*v) : json::Value(nullptr);
    } else if constexpr (IsVector<T>::value) {
      if (v.empty() && Rules::kEmptyListIsNull) return json::Value(nullptr);
      json::Value list = json::Value::array();
      for (const auto& e : v) list.push_back(encode(e));
      return list;
    } else if constexpr (IsMap<T>::value) {
      json::Value obj = json::Value::object();
      for (const auto& [key, e] : v) obj.emplace(key, encode(e));
      return obj;
    } else {
      return Rules::encodeLeaf(v);
    }
  }

  // Null leaves `out` as it is.
  template <class T>
  static Error decode(const json::Value& in, T& out, const std::string& path) {
    if (in.is_null()) return {};
    if constexpr (Record<T>) {
      if (!in.is_object()) return Rules::typeError(in, path, Shape::object);
      Reader r{in, path, {}};
      describe(r, out);
      return r.err;
    } else if constexpr (IsOptional<T>::value) {
      typename T::value_type v{};
      if (Error err = decode(in, v, path)) return err;
      out = std::move(v);
      return {};
    } else if constexpr (IsVector<T>::value) {
      if (!in.is_array()) return Rules::typeError(in, path, Shape::list);
      out.clear();
      out.resize(in.size());
      for (std::size_t i = 0; i < in.size(); ++i) {
        if (Error err = decode(in[i], out[i], Rules::elementPath(path, i))) return err;
      }
      return {};
    } else if constexpr (IsMap<T>::value) {
      if (!in.is_object()) return Rules::typeError(in, path, Shape::object);
      out.clear();
      for (const auto& [key, e] : in.items()) {
        if (Error err = decode(e, out[key], Rules::entryPath(path, key))) return err;
      }
      return {};
    } else {
      return Rules::decodeLeaf(in, out, path);
    }
  }

  template <class T>
  static bool isEmpty(const T& v) {
    if constexpr (Record<T>) {
      return false;  // nested records are always written
    } else if constexpr (IsOptional<T>::value) {
      return !v.has_value();
    } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
      return v.empty();
    } else {
      return Rules::isEmptyLeaf(v);
    }
  }

 private:
  struct Writer {
    json::Value out = json::Value::object();
    template <class T>
    void operator()(const char* key, const T& value, Presence presence = kAlways) {
      if (presence == kOmitEmpty && isEmpty(value)) return;
      out.emplace(key, encode(value));
    }
  };

  struct Reader {
    const json::Value& obj;
    const std::string& path;
    Error err;
    template <class T>
    void operator()(const char* key, T& value, Presence = kAlways) {
      if (err) return;
      const json::Value* m = json::member(obj, key);
      if (m == nullptr || m->is_null()) return;
      err = decode(*m, value, path.empty() ? std::string(key) : path + "." + key);
    }
  };
};

}  // namespace ostrel::platform::record
