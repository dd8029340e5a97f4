/*
 * Tests for the encoder and decoder, covering string escaping and UTF-8 repair, number layout,
 * member order, key sorting, indented output under a byte limit, depth bounds and ObjectReader
 * typing. Each test builds its values inline and compares exact output text. Number cases are also
 * checked by feeding the encoder's output back through decodeBody.
 */
#include "platform/json/json.hpp"

#include <cstdint>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace ostrel::platform::json {
namespace {

// Returns only the quoted literal, so expectations can be written as raw strings.
std::string str(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

std::string num(double d) {
  std::string out;
  appendNumber(out, d);
  return out;
}

TEST(JsonEncode, Strings) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("\x00\x01\x08\x0c\x1f\x7f", 6), R"("\u0000\u0001\u0008\u000c\u001f)" "\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
      // Invalid UTF-8: every offending byte becomes one U+FFFD.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                    // truncated at the end
      {"\xe2\x82" "x", R"("\ufffd\ufffdx")"},     // truncated in the middle
      {"\xc0\xaf", R"("\ufffd\ufffd")"},          // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\x80", R"("\ufffd")"},                    // lone continuation byte
  };
  // Printing c.in on failure shows which input broke.
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.want) << c.in;
}

// Covers both sides of the plain-notation range. 1e-6 and 9.999999999999999e20 stay plain, while
// 1e-7 and 1e21 switch to exponent form.
TEST(JsonEncode, Numbers) {
  const struct {
    double in;
    std::string_view want;
  } cases[] = {
      {5, "5"},
      {5.0, "5"},
      {0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1.25e-10, "-1.25e-10"},
      {1e20, "100000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},  // shortest digits, then zeros
      {-12345678901234567168.0, "-12345678901234567000"},
      {123456789012.5, "123456789012.5"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  // The expected text is printed, since the double alone may not show which case failed.
  for (const auto& c : cases) EXPECT_EQ(num(c.in), c.want) << c.want;
}

TEST(JsonEncode, Values) {
  // 2.0 in the list is written as "2" because whole doubles get no ".0".
  Value record;  // records keep insertion order
  record["zeta"] = 1;
  record["alpha"] = "x<y";
  record["list"] = Value::array({true, nullptr, 2.0, -3});
  record["empty"] = Value::object();
  record["min"] = std::numeric_limits<std::int64_t>::min();
  record["max"] = std::numeric_limits<std::int64_t>::max();
  record["umax"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(encode(record),
            R"({"zeta":1,"alpha":"x\u003cy","list":[true,null,2,-3],"empty":{},)"
            R"("min":-9223372036854775808,"max":9223372036854775807,"umax":18446744073709551615})"
            "\n");

  // The nlohmann::json object sorts its keys, so "B" (0x42) comes before "a" and "b".
  nlohmann::json map;  // maps come out in ascending byte order
  map["b"] = 1;
  map["B"] = 2;
  map["a"] = Value::array();
  EXPECT_EQ(encode(map), "{\"B\":2,\"a\":[],\"b\":1}\n");

  std::string out = "prefix ";
  // appendTo adds no newline and keeps what out already held.
  appendTo(out, Value("s"));
  EXPECT_EQ(out, "prefix \"s\"");
}

TEST(JsonEncode, SortKeysOrdersEveryObjectByBytes) {
  auto v = decodeBody(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"B":0},"_":null})");
  ASSERT_TRUE(v);
  // A copy, so *v is still unsorted when sortKeys is checked below.
  Value top = *v;
  sortMembers(top);  // this level only
  // Only the top level is reordered; the nested "a" object keeps "z" before "B".
  EXPECT_EQ(encode(top), R"({"_":null,"a":{"z":[{"y":1,"x":2}],"B":0},"b":1})"
                         "\n");
  sortKeys(*v);
  // sortKeys also reaches objects inside arrays: {"y","x"} becomes {"x","y"}.
  EXPECT_EQ(encode(*v), R"({"_":null,"a":{"B":0,"z":[{"x":2,"y":1}]},"b":1})"
                        "\n");
}

TEST(JsonEncode, Indented) {
  Value v;
  v["name"] = "web";
  v["ports"] = Value::array({80, 443});
  v["labels"] = Value::object();
  v["env"] = Value::array();
  // Empty containers stay compact, and the separator after a key is ": ".
  EXPECT_EQ(encodeIndented(v),
            "{\n  \"name\": \"web\",\n  \"ports\": [\n    80,\n    443\n  ],\n  \"labels\": {},\n  \"env\": []\n}\n");
  EXPECT_EQ(encodeIndented(Value(1.5), 4), "1.5\n");
  // The file form is the same text without the final newline.
  EXPECT_EQ(encodeIndentedFile(v), encodeIndented(v).substr(0, encodeIndented(v).size() - 1));
}

TEST(JsonEncode, IndentedWithinALimitStopsOneBytePastIt) {
  Value v;
  v["ports"] = Value::array({80, 443, 8080});
  const std::string full = encodeIndentedFile(v);
  // For each limit, the result is exactly the first limit + 1 bytes of the full text.
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{12}, full.size() - 1}) {
    std::string out;
    EXPECT_FALSE(appendIndentedFile(out, v, limit)) << limit;
    EXPECT_EQ(out, full.substr(0, limit + 1)) << limit;
  }
  std::string out = "x";
  // The limit counts the existing "x", so full.size() + 1 is just enough.
  EXPECT_TRUE(appendIndentedFile(out, v, full.size() + 1));
  EXPECT_EQ(out, "x" + full);

  // 9,000 levels around 10,000 elements: about 180 MB in full, from 38 KB of JSON.
  std::string ones = "1";
  for (int i = 1; i < 10000; ++i) ones += ",1";
  // Nesting of 9000 is below kMaxDepth, so decoding succeeds.
  auto deep = decodeBody(std::string(9000, '[') + ones + std::string(9000, ']'));
  ASSERT_TRUE(deep);
  out.clear();
  // 2 << 20 is 2,097,152 bytes, far below the full text's size.
  EXPECT_FALSE(appendIndentedFile(out, *deep, 2 << 20));
  EXPECT_EQ(out.size(), (2u << 20) + 1);
}

TEST(JsonEncode, RoundTripsThroughTheDecoder) {
  // Includes the smallest normal double and an integer above 2^53 whose nearest double must
  // survive the round trip.
  const double values[] = {0.1, 1e-7, 1e21, 123.456e100, 2.2250738585072014e-308, -9007199254740993.0};
  for (double d : values) {
    auto back = decodeBody(num(d));
    ASSERT_TRUE(back) << d;
    EXPECT_EQ(back->get<double>(), d);
  }
}

// Trailing text after the first complete value is ignored, so "123abc" reads as 123. Empty,
// whitespace-only and truncated bodies fail with a message.
TEST(JsonDecode, FirstValueOnly) {
  const struct {
    std::string_view body;
    bool ok;
    std::string_view want;  // compact encoding of the decoded value
  } cases[] = {
      {R"({"a":1})", true, R"({"a":1})"},
      {R"({"a":1} trailing garbage {)", true, R"({"a":1})"},
      {R"({"a":1}{"b":2})", true, R"({"a":1})"},
      {"  [1,2]\n\n", true, "[1,2]"},
      {"123abc", true, "123"},
      {R"({"b":1,"a":2})", true, R"({"b":1,"a":2})"},
      {"", false, ""},
      {"   ", false, ""},
      {"{", false, ""},
      {R"({"a":})", false, ""},
      {"nul", false, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    auto v = decodeBody(c.body, &error);
    ASSERT_EQ(v.has_value(), c.ok) << c.body;
    if (c.ok) {
      std::string got;
      appendTo(got, *v);
      EXPECT_EQ(got, c.want) << c.body;
    } else {
      EXPECT_FALSE(error.empty()) << c.body;
    }
  }
}

TEST(JsonDecode, InvalidUTF8InTextsBecomesReplacementCharacters) {
  struct Case {
    std::string body;
    // "" means the member must be the integer 1, and "<refused>" means decoding must fail.
    std::string want;  // the member "a", or "" when the body must be refused
  } cases[] = {
      {"{\"a\":\"x\xffy\"}", "x\xEF\xBF\xBDy"},
      {"{\"a\":\"\xC0\xAF\"}", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form: one per byte
      {"{\"a\":\"\xE2\x82\"}", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // truncated sequence
      {"{\"a\":\"ok \xE2\x82\xAC\"}", "ok \xE2\x82\xAC"},       // valid text is untouched
      {"{\"a\":1}\xff", ""},                                           // after the first value: ignored
      {"\xff{\"a\":1}", "<refused>"},                                 // outside a text: still a syntax error
  };
  for (const auto& c : cases) {
    auto v = decodeBody(c.body);
    if (c.want == "<refused>") {
      EXPECT_FALSE(v) << c.body;
    } else if (c.want.empty()) {
      ASSERT_TRUE(v) << c.body;
      EXPECT_EQ((*v)["a"], 1);
    } else {
      ASSERT_TRUE(v) << c.body;
      EXPECT_EQ((*v)["a"].get<std::string>(), c.want) << c.body;
    }
  }
}

TEST(JsonDecode, RefusesExcessiveNesting) {
  // 20000 open brackets pass the 10000 limit before any syntax error is reached; 100 levels
  // decode.
  std::string deep(20000, '[');
  std::string error;
  EXPECT_FALSE(decodeBody(deep, &error));
  EXPECT_EQ(error, "exceeded max depth");
  EXPECT_TRUE(decodeBody(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonDecode, MemberMatching) {
  // Duplicate keys differing only in case test that an exact match beats an earlier
  // case-insensitive one.
  auto v = decodeBody(R"({"Name":"upper","name":"exact","IMAGE":"img"})");
  ASSERT_TRUE(v);
  ASSERT_NE(member(*v, "name"), nullptr);
  EXPECT_EQ(*member(*v, "name"), "exact");
  EXPECT_EQ(*member(*v, "NAME"), "upper");  // no exact key: first case-insensitive match
  EXPECT_EQ(*member(*v, "image"), "img");
  EXPECT_EQ(member(*v, "missing"), nullptr);
  EXPECT_EQ(member(Value::array({1}), "name"), nullptr);
}

TEST(JsonDecode, ObjectReaderTypes) {
  auto v = decodeBody(R"({
    "Text": "t", "flag": true, "count": 42, "big": 18446744073709551615, "ratio": 2.5,
    "whole": 3.0, "tags": ["a", null, "c"], "env": {"K": "v", "N": null}, "nothing": null
  })");
  ASSERT_TRUE(v);

  ObjectReader r(*v);
  std::string text;
  bool flag = false;
  std::int64_t count = 0;
  double ratio = 0, asDouble = 0;
  // Targets are pre-filled to show that lists are replaced while maps merge and keep "kept".
  std::vector<std::string> tags{"old"};
  std::map<std::string, std::string> env{{"kept", "1"}};
  std::string untouched = "keep";
  EXPECT_TRUE(r.text("text", text));
  EXPECT_TRUE(r.boolean("flag", flag));
  EXPECT_TRUE(r.integer("count", count));
  EXPECT_TRUE(r.number("ratio", ratio));
  EXPECT_TRUE(r.number("count", asDouble));
  EXPECT_TRUE(r.textList("tags", tags));
  EXPECT_TRUE(r.textMap("env", env));
  // Null and absent members both leave the target alone and return true.
  EXPECT_TRUE(r.text("nothing", untouched));
  EXPECT_TRUE(r.text("absent", untouched));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(text, "t");
  EXPECT_TRUE(flag);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(ratio, 2.5);
  EXPECT_EQ(asDouble, 42);
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"K", "v"}, {"N", ""}, {"kept", "1"}}));
  EXPECT_EQ(untouched, "keep");
  // raw() returns null members as they are, unlike the typed getters.
  ASSERT_NE(r.raw("nothing"), nullptr);
  EXPECT_TRUE(r.raw("nothing")->is_null());
}

TEST(JsonDecode, ObjectReaderWrongTypes) {
  auto v = decodeBody(R"({"s":"x","n":1,"f":1.5,"w":3.0,"b":true,"big":18446744073709551615,
                          "a":["x",1],"m":{"k":1},"o":{}})");
  ASSERT_TRUE(v);
  const struct {
    const char* name;
    std::function<bool(ObjectReader&)> read;
  } cases[] = {
      {"text from number", [](ObjectReader& r) { std::string s; return r.text("n", s); }},
      {"bool from text", [](ObjectReader& r) { bool b; return r.boolean("s", b); }},
      {"integer from fraction", [](ObjectReader& r) { std::int64_t i; return r.integer("f", i); }},
      {"integer from 3.0", [](ObjectReader& r) { std::int64_t i; return r.integer("w", i); }},
      {"integer out of range", [](ObjectReader& r) { std::int64_t i; return r.integer("big", i); }},
      {"integer from bool", [](ObjectReader& r) { std::int64_t i; return r.integer("b", i); }},
      {"number from text", [](ObjectReader& r) { double d; return r.number("s", d); }},
      {"list with a number", [](ObjectReader& r) { std::vector<std::string> l; return r.textList("a", l); }},
      {"list from object", [](ObjectReader& r) { std::vector<std::string> l; return r.textList("o", l); }},
      {"map with a number", [](ObjectReader& r) { std::map<std::string, std::string> m; return r.textMap("m", m); }},
      {"map from text", [](ObjectReader& r) { std::map<std::string, std::string> m; return r.textMap("s", m); }},
  };
  for (const auto& c : cases) {
    // A fresh reader for each case, because one failure leaves ok() false for good.
    ObjectReader r(*v);
    EXPECT_FALSE(c.read(r)) << c.name;
    EXPECT_FALSE(r.ok()) << c.name;
  }
  // A reader over a non-object fails even before any read.
  EXPECT_FALSE(ObjectReader(Value::array()).ok());
  EXPECT_FALSE(ObjectReader(Value("text")).ok());
}

}  // namespace
}  // namespace ostrel::platform::json
