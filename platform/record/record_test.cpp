/*
 * Checks Codec with two toy families that use int leaves and differ only in kEmptyListIsNull, on
 * records described in both styles: Inner by a visit member, Outer by a free fields function. One
 * test encodes records and compares the exact JSON text. The other decodes, checks nulls,
 * case-insensitive keys and ignored members, then matches the path reported by each nested type
 * error.
 */
#include "platform/record/record.hpp"

#include <gtest/gtest.h>

namespace ostrel::platform::record {
namespace {

// Two toy families that differ the way real ones do: how an empty list is
// written and how paths and type errors read.
template <bool NullLists>
struct Rules {
  static constexpr bool kEmptyListIsNull = NullLists;
  template <class T>
  static bool isEmptyLeaf(const T& v) {
    // A leaf equal to its default counts as empty, so an Outer a of 0 is left out under
    // kOmitEmpty.
    return v == T{};
  }
  template <class T>
  static json::Value encodeLeaf(const T& v) {
    return json::Value(v);
  }
  template <class T>
  static Error decodeLeaf(const json::Value& in, T& out, const std::string& path) {
    // Only integers pass; a text such as "x" yields "<path> not int".
    if (!in.is_number_integer()) return Error(path + " not int");
    out = in.get<T>();
    return {};
  }
  static Error typeError(const json::Value&, const std::string& path, Shape want) {
    return Error(path + (want == Shape::object ? " not object" : " not list"));
  }
  static std::string elementPath(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }
  static std::string entryPath(const std::string& path, const std::string& key) { return path + "." + key; }
};

struct Inner {
  int n = 0;
  template <class V>
  void visit(V& v) {
    v("n", n);
  }
};

struct Outer {
  int a = 0;
  std::optional<int> b;
  std::vector<int> list;
  std::map<std::string, Inner> byName;
  Inner inner;
};

// The free-function description style.
template <class V, class R>
  requires std::same_as<std::remove_const_t<R>, Outer>
void fields(V& v, R& r) {
  v("a", r.a, kOmitEmpty);
  v("b", r.b, kOmitEmpty);
  v("list", r.list);
  v("by_name", r.byName, kOmitEmpty);
  v("inner", r.inner);
}

TEST(Record, WritesInRecordOrderWithOmitRulesAndTheFamilysEmptyList) {
  Outer o;
  // For a default Outer, a (0), the absent b and the empty by_name are omitted; list is kAlways,
  // so it is written as [] or null depending on the family; inner is always written.
  EXPECT_EQ(json::encode(Codec<Rules<false>>::encode(o)), "{\"list\":[],\"inner\":{\"n\":0}}\n");
  EXPECT_EQ(json::encode(Codec<Rules<true>>::encode(o)), "{\"list\":null,\"inner\":{\"n\":0}}\n");
  // b = 0 is a present optional, so it is written despite kOmitEmpty; by_name keys are written y
  // before z, in ascending order.
  o = Outer{.a = 1, .b = 0, .list = {3}, .byName = {{"z", {2}}, {"y", {}}}, .inner = {4}};
  EXPECT_EQ(json::encode(Codec<Rules<true>>::encode(o)),
            "{\"a\":1,\"b\":0,\"list\":[3],\"by_name\":{\"y\":{\"n\":0},\"z\":{\"n\":2}},\"inner\":{\"n\":4}}\n");
}

TEST(Record, ReadsWithPathsNullsAndCaseInsensitiveKeys) {
  using C = Codec<Rules<true>>;
  Outer o;
  // "A" matches a case-insensitively, a null b stays unset, the null element stays 0, and "extra"
  // is ignored.
  auto in = json::Value::parse(R"({"A":5,"b":null,"list":[1,null,3],"by_name":{"k":{"N":7}},"extra":true})");
  ASSERT_FALSE(C::decode(in, o, ""));
  EXPECT_EQ(o.a, 5);
  EXPECT_FALSE(o.b);
  EXPECT_EQ(o.list, (std::vector<int>{1, 0, 3}));
  EXPECT_EQ(o.byName.at("k").n, 7);

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"list":[1,"x"]})", "list[1] not int"},
      {R"({"list":{}})", "list not list"},
      {R"({"by_name":{"k":{"n":"x"}}})", "by_name.k.n not int"},
      {R"({"inner":[]})", "inner not object"},
      {R"([])", " not object"},
  };
  for (const auto& c : cases) {
    Outer bad;
    EXPECT_EQ(C::decode(json::Value::parse(c.json), bad, "").message(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace ostrel::platform::record
