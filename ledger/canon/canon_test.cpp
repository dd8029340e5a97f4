/*
 * Tests CanonicalizeObject through its output and error text. Success cases compare the output
 * bytes exactly. Error cases compare the message exactly, or only its start when the expected text
 * ends in "...". Standalone tests cover the not-object sentinel, the kept conversion cause, the
 * depth limit and the stability of the output when it is run again. Each table entry's name
 * becomes its test name, and PrintTo shows the input document when a case fails.
 */
#include "ledger/canon/canon.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::ledger::canon {
namespace {

// One success case: the input document and the exact canonical text expected. `name` is returned
// by the suite's name generator, so it must be unique and use only letters, digits and
// underscores, as gtest requires for test names.
struct Case {
  const char* name;
  std::string in;
  std::string want;
  // Prints only the input, so a failure report shows the document rather than the struct's bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.in; }
};

class Canonical : public ::testing::TestWithParam<Case> {};

TEST_P(Canonical, Output) {
  const Case& c = GetParam();
  // ASSERT_TRUE stops the test before `*got` is read when the call failed.
  auto got = CanonicalizeObject(c.in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, c.want);
}

// U+00E9, U+FB01, U+1F600 in UTF-8.
const std::string eAcute = "\xC3\xA9";
const std::string fiLigature = "\xEF\xAC\x81";
// As UTF-16 this code point starts with the unit 0xD83D, which is below U+FB01. That is why
// utf16_order expects it before the ligature, even though its UTF-8 lead byte 0xF0 sorts after the
// ligature's 0xEF.
const std::string grinning = "\xF0\x9F\x98\x80";
const std::string fffd = "\xEF\xBF\xBD";

// The name lambda turns each Case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Canonical,
    ::testing::Values(
        // Structure and key order.
        Case{"empty", "{}", "{}"},
        Case{"empty_key_first", R"({"a":2,"":1})", R"({"":1,"a":2})"},
        Case{"sorted_nested_arrays_kept", R"( { "b" : 1 , "a" : [ true , null , "x" , {"d":1,"c":{}} ] } )",
             R"({"a":[true,null,"x",{"c":{},"d":1}],"b":1})"},
        Case{"prefix_first", R"({"ab":1,"a":2,"b":3})", R"({"a":2,"ab":1,"b":3})"},
        Case{"utf16_order", "{\"" + fiLigature + "\":4,\"" + grinning + "\":3,\"" + eAcute + "\":2,\"z\":1}",
             "{\"z\":1,\"" + eAcute + "\":2,\"" + grinning + "\":3,\"" + fiLigature + "\":4}"},
        Case{"duplicate_last_wins", R"({"a":1,"b":0,"a":2})", R"({"a":2,"b":0})"},
        Case{"duplicate_after_repair", "{\"\\uDC00\":1,\"" + fffd + "\":2}", "{\"" + fffd + "\":2}"},
        // One key written raw, its repeat with an escape: equal once decoded.
        Case{"duplicate_raw_then_escaped", R"({"ab":1,"c":0,"a\u0062":2})", R"({"ab":2,"c":0})"},
        Case{"duplicate_escaped_then_raw", R"({"a\u0062":1,"ab":2})", R"({"ab":2})"},
        Case{"trailing_ignored", R"({"a":1} trailing)", R"({"a":1})"},
        Case{"trailing_invalid_json_ignored", "{\"a\":1}}]\xff", R"({"a":1})"},
        Case{"empty_containers", R"({"a":[],"b":{},"c":[[]]})", R"({"a":[],"b":{},"c":[[]]})"},

        // Numbers.
        Case{"fraction_and_exponent", R"({"a":1.0,"b":1E2,"c":-0})", R"({"a":1,"b":100,"c":0})"},
        Case{"negative_zero_fraction", R"({"a":-0.0,"b":-0e0,"c":0.0})", R"({"a":-0,"b":-0,"c":0})"},
        Case{"int64_exact", R"({"a":9007199254740993,"b":-9223372036854775808,"c":9223372036854775807})",
             R"({"a":9007199254740993,"b":-9223372036854775808,"c":9223372036854775807})"},
        Case{"beyond_int64_is_double", R"({"a":18446744073709551616})", R"({"a":18446744073709552000})"},
        Case{"exponent_forms", R"({"a":1e21,"b":1e20,"c":0.0000001,"d":1.5e-7,"e":0.000001,"f":-1e-7})",
             R"({"a":1e+21,"b":100000000000000000000,"c":1e-7,"d":1.5e-7,"e":0.000001,"f":-1e-7})"},
        Case{"shortest_roundtrip", R"({"a":0.1,"b":123.456e1,"c":5e-324,"d":1.7976931348623157e308,"e":1e-400})",
             R"({"a":0.1,"b":1234.56,"c":5e-324,"d":1.7976931348623157e+308,"e":0})"},
        Case{"large_plain_range_padded", R"({"a":1.2345678901234567e19,"b":993467056200167168.0,"c":-1e21,"d":123e-20,"e":1e16})",
             R"({"a":12345678901234567000,"b":993467056200167200,"c":-1e+21,"d":1.23e-18,"e":10000000000000000})"},
        Case{"float_integer_text", R"({"a":4.50,"b":2.0e1,"c":333333333.33333329})",
             R"({"a":4.5,"b":20,"c":333333333.3333333})"},

        // Strings.
        Case{"control_escapes", "{\"a\":\"\\u0001\\n\\b\\t\\f\\r\\u001F\\u007f" + eAcute + "\"}",
             "{\"a\":\"\\u0001\\n\\b\\t\\f\\r\\u001f\x7f" + eAcute + "\"}"},
        Case{"html_and_solidus_raw", R"({"a":"\u003c\u0026\u003e\/ \u2028\u2029"})",
             "{\"a\":\"<&>/ \xE2\x80\xA8\xE2\x80\xA9\"}"},
        Case{"quote_and_backslash", R"({"a\"":"\\\""})", R"({"a\"":"\\\""})"},
        Case{"nul_escape", R"({"a":"\u0000"})", R"({"a":"\u0000"})"},
        Case{"surrogate_pair", R"({"a":"\ud83D\uDE00"})", "{\"a\":\"" + grinning + "\"}"},
        Case{"lone_low_surrogate", R"({"\uDC00":"\uDFFF"})", "{\"" + fffd + "\":\"" + fffd + "\"}"},
        Case{"lone_high_then_pair", R"({"a":"\uD800\uD83D\uDE00x"})", "{\"a\":\"" + fffd + grinning + "x\"}"},
        Case{"high_then_plain_escape", R"({"a":"\uD800\u0041"})", "{\"a\":\"" + fffd + "A\"}"},
        Case{"high_at_end", R"({"a":"\uD800"})", "{\"a\":\"" + fffd + "\"}"},
        // Each byte that does not start a well-formed sequence becomes U+FFFD.
        Case{"invalid_utf8", "{\"a\":\"x\xFFy\xC0\xAF\xE2\x82z\xED\xA0\x80\"}",
             "{\"a\":\"x" + fffd + "y" + fffd + fffd + fffd + fffd + "z" + fffd + fffd + fffd + "\"}"},
        Case{"invalid_utf8_in_key", "{\"\x80\":1}", "{\"" + fffd + "\":1}"},
        // Every byte of the texts grows to three: the most a text can grow.
        Case{"only_invalid_bytes", "{\"" + std::string(40, '\xFF') + "\":\"" + std::string(70, '\xC0') + "\"}",
             [] {
               // Builds the expected text for only_invalid_bytes: the 40 key bytes become 120
               // output bytes and the 70 value bytes become 210.
               std::string k, v;
               for (int i = 0; i < 40; ++i) k += fffd;
               for (int i = 0; i < 70; ++i) v += fffd;
               return "{\"" + k + "\":\"" + v + "\"}";
             }()},
        Case{"valid_multibyte_kept", "{\"a\":\"" + eAcute + fiLigature + grinning + "\"}",
             "{\"a\":\"" + eAcute + fiLigature + grinning + "\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// One failing case: the input and the error message expected for it.
struct ErrCase {
  const char* name;
  std::string in;
  std::string want;  // exact text, or prefix when it ends with "..."
  // As in Case, a failure report shows only the input document.
  friend void PrintTo(const ErrCase& c, std::ostream* os) { *os << c.in; }
};

class CanonicalError : public ::testing::TestWithParam<ErrCase> {};

TEST_P(CanonicalError, Text) {
  const ErrCase& c = GetParam();
  auto got = CanonicalizeObject(c.in);
  // The streamed `*got` is evaluated only when the assertion fails, that is when `got` holds a
  // value, so the dereference never reads an error result.
  ASSERT_FALSE(got.ok()) << "output: " << *got;
  std::string want = c.want;
  // A trailing "..." is cut off and the rest is matched as a prefix. For example, "canon: parse:
  // ..." checks "canon: parse: " and leaves the detail and byte offset unpinned.
  if (want.ends_with("...")) {
    want.resize(want.size() - 3);
    EXPECT_TRUE(got.error().message().starts_with(want)) << got.error().message();
  } else {
    EXPECT_EQ(got.error().message(), want);
  }
}

// The exact message shared by the five cases whose top-level value is valid JSON but not an
// object.
const std::string notObject = "canon: top-level value is not a JSON object";

INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalError,
    ::testing::Values(
        ErrCase{"array", "[1,2]", notObject}, ErrCase{"string", R"("x")", notObject},
        ErrCase{"null", "null", notObject}, ErrCase{"number", " 42", notObject},
        ErrCase{"bool", "true", notObject},
        ErrCase{"empty", "", "canon: parse: unexpected end of JSON input"},
        ErrCase{"blank", " \n", "canon: parse: unexpected end of JSON input"},
        ErrCase{"missing_value", R"({"a":})", "canon: parse: ..."},
        ErrCase{"unterminated", R"({"a":1)", "canon: parse: unexpected end of JSON input"},
        ErrCase{"bad_literal", R"({"a":nul})", "canon: parse: ..."},
        ErrCase{"leading_zero", R"({"a":01})", "canon: parse: ..."},
        ErrCase{"bare_fraction", R"({"a":1.})", "canon: parse: ..."},
        ErrCase{"plus_sign", R"({"a":+1})", "canon: parse: ..."},
        ErrCase{"raw_control_in_string", "{\"a\":\"\n\"}", "canon: parse: ..."},
        ErrCase{"bad_escape", R"({"a":"\x"})", "canon: parse: ..."},
        ErrCase{"short_unicode_escape", R"({"a":"\u12"})", "canon: parse: ..."},
        ErrCase{"trailing_comma", R"({"a":1,})", "canon: parse: ..."},
        ErrCase{"single_quotes", "{'a':1}", "canon: parse: ..."},
        ErrCase{"overflow", R"({"a":[1e400]})", R"(canon: bad number "1e400": value out of range)"},
        ErrCase{"negative_overflow", R"({"b":1,"a":-2E+308})", R"(canon: bad number "-2E+308": value out of range)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the error by identity through is(), so callers can test for it without matching text.
TEST(CanonicalizeObject, NotObjectIsTheSentinel) {
  auto got = CanonicalizeObject("[]");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(ErrNotObject));
}

// A number too large for a double fails, and the error chain keeps the conversion's own message as
// its cause.
TEST(CanonicalizeObject, BadNumberKeepsTheConversionErrorAsCause) {
  auto got = CanonicalizeObject(R"({"a":1e999})");
  ASSERT_FALSE(got.ok());
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->message(), "value out of range");
}

// Nests `depth` containers around 1. Depth 3 gives [[[1]]] for arrays, or {"a":{"a":{"a":1}}} for
// objects.
std::string nested(int depth, bool objects) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
  s += "1";
  for (int i = 0; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

// The top-level object plus kMaxDepth-1 arrays makes exactly kMaxDepth levels, which is accepted.
// The input is already canonical, so the output must equal it.
TEST(CanonicalizeObject, DepthLimit) {
  // The top-level object counts as one level.
  std::string ok = "{\"x\":" + nested(kMaxDepth - 1, false) + "}";
  auto got = CanonicalizeObject(ok);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, ok);

  // kMaxDepth objects, the outermost counting as the top level, also sit exactly at the limit.
  auto deepObjects = nested(kMaxDepth, true);
  EXPECT_TRUE(CanonicalizeObject(deepObjects).ok());

  // One level more than the limit must fail with a parse error.
  auto tooDeep = CanonicalizeObject("{\"x\":" + nested(kMaxDepth, false) + "}");
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_TRUE(tooDeep.error().message().starts_with("canon: parse: ")) << tooDeep.error().message();

  // Far beyond the limit fails cleanly rather than exhausting the stack.
  std::string huge(1'000'000, '[');
  // A million open brackets inside the object must produce an error, not a result.
  EXPECT_FALSE(CanonicalizeObject("{\"x\":" + huge).ok());
}

// A negative zero written as a double comes out as -0 and then, read again as
// an integer, as 0; everything else is a fixed point.
TEST(CanonicalizeObject, OutputIsStable) {
  // Mixes unsorted keys, a fraction written with a trailing zero, an exponent, escaped text, a
  // surrogate pair and a lone surrogate, so each rewrite path feeds into the second pass.
  const std::string doc = R"({"z":[1.50,{"y":"\u00e9","x":-1e-0}],"a":1e300,"\ud83d\ude00":"\ufb01","b":"\uDC00"})";
  auto once = CanonicalizeObject(doc);
  ASSERT_TRUE(once.ok());
  // The first output is fed back in, and the second pass must return the same bytes.
  auto twice = CanonicalizeObject(*once);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*once, *twice);
}

}  // namespace
}  // namespace ostrel::ledger::canon
