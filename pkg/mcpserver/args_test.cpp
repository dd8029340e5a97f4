/*
 * Tests the argument layer of tool calls against one shared table, kTable: the JSON schema built
 * from it, the presence and type checks of Args::decode, and rawMember, which returns a member's
 * exact source bytes found by a key path. Because kTable drives both the schema and the decode
 * tests, changing a field's type or required flag changes the expected output of both.
 */
#include "pkg/mcpserver/args.hpp"

#include <gtest/gtest.h>

namespace ostrel::mcpserver {
namespace {

using platform::json::Value;

// Only "name" is required. The raw-typed "manifest" is the field whose bytes Args::raw and
// rawMember are checked against below.
constexpr ArgField kTable[] = {{"name", ArgType::text, true},     {"port", ArgType::integer},
                               {"keep", ArgType::boolean},        {"env", ArgType::textMap},
                               {"extra", ArgType::object},        {"manifest", ArgType::raw}};

TEST(Args, SchemaFromTheTable) {
  std::string got;
  platform::json::appendTo(got, inputSchema(kTable));
  // Properties keep table order rather than sorted order, "required" lists only required fields,
  // and a raw field's schema is the empty object {}.
  EXPECT_EQ(got,
            R"({"type":"object","properties":{"name":{"type":"string"},"port":{"type":"integer"},)"
            R"("keep":{"type":"boolean"},"env":{"type":"object","additionalProperties":{"type":"string"}},)"
            R"("extra":{"type":"object"},"manifest":{}},"required":["name"]})");
  // An empty table gives an object schema with no "required" key at all.
  std::string none;
  platform::json::appendTo(none, inputSchema({}));
  EXPECT_EQ(none, R"({"type":"object","properties":{}})");
}

TEST(Args, DecodeChecksPresenceAndTypes) {
  struct Case {
    const char* args;
    const char* error;  // "" when it decodes
  } cases[] = {
      {R"({"name":"a","unknown":[1,2],"port":null,"env":{"K":"v"}})", ""},
      {R"({"port":1})", "missing required argument \"name\""},
      {R"({"name":null})", "missing required argument \"name\""},
      {R"({"name":5})", "argument \"name\" must be a string"},
      {R"({"name":"a","port":1.5})", "argument \"port\" must be an integer"},
      {R"({"name":"a","port":"80"})", "argument \"port\" must be an integer"},
      {R"({"name":"a","keep":"yes"})", "argument \"keep\" must be a boolean"},
      {R"({"name":"a","env":{"K":1}})", "argument \"env\" must be an object of strings"},
      {R"({"name":"a","extra":[]})", "argument \"extra\" must be an object"},
      {R"(["name"])", "arguments must be an object"},
  };
  // A null member counts as absent, so "port":null passes while "name":null fails as missing.
  // Unknown members are ignored, and a wrong type or a non-object document each yield one fixed
  // message.
  for (const auto& c : cases) {
    Value v = Value::parse(c.args);
    // decode takes both the parsed value and the source text; raw fields are later read from that
    // text.
    auto got = Args::decode(kTable, &v, c.args);
    EXPECT_EQ(got ? std::string() : got.error().message(), c.error) << c.args;
  }
  // No arguments at all behave like an empty object, so the required "name" is reported missing.
  EXPECT_EQ(Args::decode(kTable, nullptr, "").error().message(), "missing required argument \"name\"");
}

TEST(Args, RawMembersKeepTheirBytes) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {R"({"name":"a","manifest":  { "b" : [1, 2.50, "}]\"x"] } , "port":1})", R"({ "b" : [1, 2.50, "}]\"x"] })"},
      {R"({"manifest":"text","name":"a"})", R"("text")"},
      {R"({"manifest":1e3})", "1e3"},
      {R"({"manifest":{"a":1},"x":{"manifest":2},"manifest":[true]})", "[true]"},
      {R"({"manifest":1,"\u006danifest":2})", "2"},
  };
  for (const auto& c : cases) {
    const std::string_view path[] = {"manifest"};
    EXPECT_EQ(rawMember(c.doc, path).value_or("<none>"), c.want) << c.doc;
  }
  // Each path element descends one object level, and a missing last step yields no value.
  const std::string_view nested[] = {"params", "arguments", "manifest"};
  EXPECT_EQ(rawMember(R"({"id":1,"params":{"name":"t","arguments":{"manifest":{"k":"v" }}}})", nested).value_or(""),
            R"({"k":"v" })");
  EXPECT_FALSE(rawMember(R"({"params":{"arguments":{}}})", nested));
  const std::string_view path[] = {"manifest"};
  std::string doc = R"({"name":"a","manifest":{"x" :  "\u00e9"}})";
  Value v = Value::parse(doc);
  auto args = Args::decode(kTable, &v, doc).value();
  EXPECT_EQ(args.raw("manifest"), R"({"x" :  "\u00e9"})");
  EXPECT_EQ(rawMember(doc, path).value(), args.raw("manifest"));
}

}  // namespace
}  // namespace ostrel::mcpserver
