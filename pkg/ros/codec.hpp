// The JSON rules of the package's records (platform/record): a list is null
// only when it was never set, Config objects keep any JSON and sort their
// keys, and a decoding error names the member's path.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/ros/document.hpp"
#include "platform/json/json.hpp"
#include "platform/record/record.hpp"

namespace ostrel::ros::detail {

inline platform::Error invalid(const std::string& path, std::string_view want) {
  return platform::Error("invalid ROS document: " + (path.empty() ? std::string("document") : path) +
                         " must be " + std::string(want));
}

// Whether `v` nests objects and arrays more than `levels` deep (a scalar is
// 0 deep, [] or {} 1). Looks no deeper than `levels` + 1.
inline bool nestedDeeperThan(const platform::json::Value& v, int levels) {
  if (!v.is_structured()) return false;
  if (levels == 0) return true;
  for (const auto& child : v) {
    if (nestedDeeperThan(child, levels - 1)) return true;
  }
  return false;
}

struct Rules : platform::record::DottedPaths {
  static constexpr bool kEmptyListIsNull = false;

  template <class T>
  static bool isEmptyLeaf(const T& v) {
    if constexpr (std::is_same_v<T, Config> || std::is_same_v<T, platform::json::Value>) return v.is_null() || v.empty();
    else if constexpr (std::is_same_v<T, std::string>) return v.empty();
    else return v == T{};
  }

  template <class T>
  static platform::json::Value encodeLeaf(const T& v) {
    return platform::json::Value(v);  // text, booleans, integers; a Config's keys come out sorted
  }

  template <class T>
  static platform::Error decodeLeaf(const platform::json::Value& in, T& out, const std::string& path) {
    if constexpr (platform::record::kPlainLeaf<T>) {
      if (const char* want = platform::record::decodePlainLeaf(in, out)) return invalid(path, want);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      if (in.is_number_unsigned() &&
          in.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return invalid(path, "an integer in range");
      if (!in.is_number_integer()) return invalid(path, "an integer");
      out = in.get<std::int64_t>();
    } else if constexpr (std::is_same_v<T, platform::json::Value>) {
      out = in;
    } else {
      static_assert(std::is_same_v<T, Config>);
      if (!in.is_object()) return invalid(path, "an object");
      if (nestedDeeperThan(in, MaxConfigDepth)) {
        return invalid(path, "nested at most " + std::to_string(MaxConfigDepth) + " levels deep");
      }
      out = Config(in);
    }
    return {};
  }

  static platform::Error typeError(const platform::json::Value&, const std::string& path,
                                   platform::record::Shape want) {
    return invalid(path, platform::record::shapeName(want));
  }
};

using Codec = platform::record::Codec<Rules>;

}  // namespace ostrel::ros::detail
