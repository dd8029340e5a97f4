/*
 * Checks rawMember against a table of bodies and keys, and appendCompact against one value that
 * mixes blanks, escapes and markup characters.
 */
#include "platform/json/raw.hpp"

#include <gtest/gtest.h>

namespace ostrel::platform::json {
namespace {

// The cases cover braces and brackets inside strings, an exact key against case-insensitive ones,
// the last of repeated keys, an escaped key, nested and non-object values, and text after the
// first value.
TEST(RawMember, MatchesAsTheDecoderDoes) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string_view> want;
  } cases[] = {
      {R"( {"a":1, "manifest" : { "x" : [1, "}]"] } ,"b":2})", "manifest", R"({ "x" : [1, "}]"] })"},
      {R"({"Manifest":1.50,"manifest":"s\"}"})", "manifest", R"("s\"}")"},  // exact wins
      {R"({"MANIFEST":null,"other":true})", "manifest", "null"},
      {R"({"MAnifest":1,"manifest2":2,"MAnifest":3})", "manifest", "3"},   // the last of a repeated key
      {R"({"m\u0061nifest":[]})", "manifest", "[]"},
      {R"({"a":{"manifest":1}})", "manifest", std::nullopt},                  // only top-level members
      {R"([{"manifest":1}])", "manifest", std::nullopt},
      {R"({})", "manifest", std::nullopt},
      {R"({"manifest":-1e5} trailing)", "manifest", "-1e5"},
  };
  for (const auto& c : cases) EXPECT_EQ(rawMember(c.text, c.key), c.want) << c.text;
}

TEST(AppendCompact, DropsBlanksAndEscapesMarkupOnly) {
  std::string out;
  // The tokens keep 1.50, 1e2 and the escapes as written. Only the blanks go, and markup plus the
  // raw line separator get the encoder's escapes.
  appendCompact(out, "{ \"a b\" : [ 1.50 , 1e2, \"<x>&\\\" \\u0041\" ] ,\n\t\"c\":\"\xE2\x80\xA8\" }");
  EXPECT_EQ(out, R"({"a b":[1.50,1e2,"\u003cx\u003e\u0026\" \u0041"],"c":"\u2028"})");
}

}  // namespace
}  // namespace ostrel::platform::json
