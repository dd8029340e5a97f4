#include "platform/json/object_map.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/ordered_map.hpp>

#include "platform/json/json.hpp"

namespace ostrel::platform::json {
namespace {

using Map = ObjectMap<std::string, int>;

std::vector<std::string> keysOf(const Map& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  return keys;
}

// Keys of every length around the hash's 8-byte words, including ones that
// differ only in their last byte and ones holding NUL bytes.
std::vector<std::string> sampleKeys(std::size_t count) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    std::string k(i % 19, 'k');
    k += std::to_string(i);
    if (i % 7 == 3) k += std::string("\0x", 2);
    keys.push_back(std::move(k));
  }
  keys.push_back("");
  return keys;
}

// Sizes below, at and far past the point where the index is built.
const std::size_t kSizes[] = {0, 1, Map::kLinearMembers, Map::kLinearMembers + 1, 1000};

TEST(ObjectMap, KeepsInsertionOrderAndFindsEveryKey) {
  for (std::size_t size : kSizes) {
    std::vector<std::string> keys = sampleKeys(size);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    Map m;
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(m.emplace(keys[i], static_cast<int>(i)).second);
    EXPECT_EQ(keysOf(m), keys) << size;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_NE(m.find(keys[i]), m.end()) << size << " " << keys[i];
      EXPECT_EQ(m.find(keys[i])->second, static_cast<int>(i));
      EXPECT_EQ(m.count(std::string_view(keys[i])), 1u);
    }
    for (std::string_view absent : {"absent", "k", "k0\0", "kk1000"}) {
      EXPECT_EQ(m.find(absent), m.end()) << size << " " << absent;
      EXPECT_EQ(m.count(absent), 0u);
      EXPECT_THROW(m.at(absent), std::out_of_range);
    }
    const Map copy = m;  // the copy's index finds the copy's members
    for (const auto& k : keys) EXPECT_EQ(&copy.at(k), &copy.find(k)->second);
    EXPECT_EQ(copy, m);
    const Map moved = std::move(m);  // a moved-from map is empty and usable
    EXPECT_EQ(moved, copy);
    EXPECT_TRUE(m.empty());  // NOLINT(bugprone-use-after-move)
    for (const auto& k : keys) EXPECT_TRUE(m.emplace(k, 0).second);
    EXPECT_EQ(keysOf(m), keys);
  }
}

TEST(ObjectMap, RepeatedKeysKeepTheFirstPosition) {
  for (std::size_t size : kSizes) {
    const std::vector<std::string> keys = sampleKeys(size);
    Map m;
    for (const auto& k : keys) m.emplace(k, 1);
    for (const auto& k : keys) {
      auto [it, inserted] = m.emplace(k, 2);
      EXPECT_FALSE(inserted);
      EXPECT_EQ(it->second, 1);  // emplace and insert never overwrite
      EXPECT_FALSE(m.insert({k, 3}).second);
      m[k] = 4;  // operator[] assigns in place
    }
    EXPECT_EQ(keysOf(m), keys);
    for (const auto& [k, v] : m) EXPECT_EQ(v, 4) << k;
    // A range with repeats keeps each key's first occurrence.
    std::vector<std::pair<std::string, int>> doubled;
    for (const auto& k : keys) doubled.emplace_back(k, 1);
    for (const auto& k : keys) doubled.emplace_back(k, 2);
    const Map ranged(doubled.begin(), doubled.end());
    EXPECT_EQ(keysOf(ranged), keys);
    for (const auto& [k, v] : ranged) EXPECT_EQ(v, 1) << k;
  }
}

TEST(ObjectMap, EraseKeepsTheOrderOfTheRest) {
  Map m;
  const std::vector<std::string> keys = sampleKeys(40);
  for (std::size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], static_cast<int>(i));
  EXPECT_EQ(m.erase(std::string("absent")), 0u);
  EXPECT_EQ(m.erase(keys[0]), 1u);
  auto next = m.erase(m.find(keys[10]));
  EXPECT_EQ(next->first, keys[11]);
  next = m.erase(m.find(keys[20]), m.find(keys[36]));  // leaves 7 members: back to a scan
  EXPECT_EQ(next->first, keys[36]);
  std::vector<std::string> want;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (i != 10 && !(i >= 20 && i < 36)) want.push_back(keys[i]);
  }
  EXPECT_EQ(keysOf(m), want);
  for (const auto& k : keys) {
    const bool kept = std::find(want.begin(), want.end(), k) != want.end();
    EXPECT_EQ(m.count(k), kept ? 1u : 0u) << k;
  }
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find(keys[1]), m.end());
}

// Random operations give the same members in the same order as
// nlohmann::ordered_map, the linear container this one replaces.
TEST(ObjectMap, BehavesLikeTheLinearOrderedMap) {
  std::mt19937 rng(42);
  Map m;
  nlohmann::ordered_map<std::string, int> want;
  for (int step = 0; step < 20000; ++step) {
    const std::string key = "key" + std::to_string(rng() % 300);
    const int value = step;
    switch (rng() % 6) {
      case 0:
      case 1: {
        auto a = m.emplace(key, int(value));
        auto b = want.emplace(key, int(value));
        ASSERT_EQ(a.second, b.second);
        break;
      }
      case 2:
        m[key] = value;
        want[key] = value;
        break;
      case 3: ASSERT_EQ(m.erase(key), want.erase(key)); break;
      case 4:
        if (auto it = m.find(key); it != m.end()) {
          m.erase(it);
          want.erase(want.find(key));
        }
        break;
      default: ASSERT_EQ(m.count(key), want.count(key)); break;
    }
    ASSERT_TRUE(std::equal(m.begin(), m.end(), want.begin(), want.end())) << "step " << step;
  }
}

TEST(ObjectMap, DecodedObjectsKeepTheDecoderRules) {
  // A repeated key keeps its first position and its last value, in small and
  // indexed objects alike.
  for (int members : {3, 50}) {
    std::string body = "{";
    for (int i = 0; i < members; ++i) body += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    body += "\"m0\":\"last\",\"m1\":null}";
    auto v = decodeBody(body);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), static_cast<std::size_t>(members));
    EXPECT_EQ(v->begin().key(), "m0");
    EXPECT_EQ((*v)["m0"], "last");
    EXPECT_TRUE((*v)["m1"].is_null());
    EXPECT_EQ(*member(*v, "M2"), 2);
    std::string encoded = encode(*v);
    EXPECT_TRUE(encoded.starts_with(R"({"m0":"last","m1":null,"m2":2)")) << encoded;
  }
  Value list = {{"b", 1}, {"a", 2}, {"b", 3}};  // an initializer list keeps the first of a repeat
  EXPECT_EQ(encode(list), "{\"b\":1,\"a\":2}\n");
}

}  // namespace
}  // namespace ostrel::platform::json

namespace ostrel::platform::json {
namespace {

// A value that counts how often it is copied.
struct Counted {
  static inline int copies = 0;
  Counted() = default;
  Counted(const Counted&) { ++copies; }
  Counted(Counted&&) noexcept = default;
  Counted& operator=(const Counted&) {
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) noexcept = default;
};

// Copying a value copies its whole subtree, so a growing object must move
// its values: an object nested n deep that gains a member at every level
// would otherwise cost O(n^2).
TEST(ObjectMap, GrowingMovesTheValuesInsteadOfCopyingThem) {
  ObjectMap<std::string, Counted> m;
  Counted::copies = 0;
  for (int i = 0; i < 1000; ++i) m.emplace(std::to_string(i), Counted{});
  m.reserve(5000);
  EXPECT_EQ(Counted::copies, 0);
  EXPECT_EQ(m.size(), 1000u);
  EXPECT_NE(m.find("999"), m.end());

  // Decoding the shape that made it quadratic: every level holds the deeper
  // object first and then one more member.
  constexpr int depth = 9000;
  std::string body;
  for (int i = 0; i < depth; ++i) body += R"({"a":)";
  body += "1";
  for (int i = 0; i < depth; ++i) body += R"(,"b":1})";
  auto v = decodeBody(body);
  ASSERT_TRUE(v);
  const Value* at = &*v;
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(at->size(), 2u) << "level " << i;
    ASSERT_EQ((*at)["b"], 1);
    at = &(*at)["a"];
  }
  EXPECT_EQ(*at, 1);
}

}  // namespace
}  // namespace ostrel::platform::json
