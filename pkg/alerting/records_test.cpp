/*
 * Pins the exact JSON text of rules, alerts and the rules file. Rules are decoded with
 * json::decodeBody and ruleFromJson and re-encoded with json::appendTo, and the results are
 * compared as strings, so member order, null versus empty, time offsets, escaping and indentation
 * are all fixed by these cases.
 */
#include "pkg/alerting/records.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace ostrel::alerting {
namespace {

namespace json = platform::json;

// Compact encoding, so round-trip cases can compare the text byte for byte.
std::string encode(const AlertRule& rule) {
  std::string out;
  json::appendTo(out, toJson(rule));
  return out;
}

// Mirrors decodeRulesFile's "not JSON" error for text that does not parse, then hands the value to
// ruleFromJson.
platform::Result<AlertRule> decode(std::string_view text) {
  auto value = json::decodeBody(text);
  if (!value) return platform::Error("not JSON");
  return ruleFromJson(*value);
}

// Decoding then encoding reproduces each text: null actions or config stay null while [] and {}
// stay empty, every time keeps its own offset and fraction digits, and 1e-7 keeps its exponent
// form.
TEST(RuleJson, RoundTripsKeepingNullApartFromEmptyAndTimeOffsets) {
  const std::string_view cases[] = {
      // Never-set actions and config stay null; times keep their own offsets.
      R"({"id":"r1","name":"A","description":"","enabled":true,"type":"threshold",)"
      R"("condition":{"metric":"cpu_usage","operator":"gt","threshold":90.5,"duration":"5m","workload_id":""},)"
      R"("actions":[{"type":"log","config":null},{"type":"webhook","config":{"method":"PUT","url":"http://h/x"}}],)"
      R"("created_at":"2026-12-14T19:27:28.5+05:30","updated_at":"2026-12-14T08:57:28.000000001-05:00"})",
      R"({"id":"","name":"B","description":"d","enabled":false,"type":"",)"
      R"("condition":{"metric":"","operator":"","threshold":0,"duration":"","workload_id":"w"},)"
      R"("actions":null,"created_at":"0001-01-01T00:00:00Z","updated_at":"2026-12-14T13:57:28Z"})",
      R"({"id":"x","name":"C","description":"","enabled":false,"type":"",)"
      R"("condition":{"metric":"","operator":"","threshold":1e-7,"duration":"","workload_id":""},)"
      R"("actions":[{"type":"email","config":{}}],"created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})",
  };
  for (std::string_view text : cases) {
    auto rule = decode(text);
    ASSERT_TRUE(rule) << text << ": " << rule.error().message();
    EXPECT_EQ(encode(*rule), text);
  }
}

// "NAME" matches name through the letter-case fallback. Null leaves enabled, condition and
// created_at at zero; a null array element becomes a default Action; a null config value becomes
// "". The trailing second object neither fails decoding nor changes the name.
TEST(RuleJson, NullLeavesZeroValuesAndCaseIsIgnored) {
  auto rule = decode(R"({"NAME":"n","enabled":null,"condition":null,"actions":[null,{"type":"log","config":{"k":null}}],)"
                     R"("created_at":null} {"name":"second"})");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->name, "n");
  EXPECT_FALSE(rule->enabled);
  ASSERT_TRUE(rule->actions);
  ASSERT_EQ(rule->actions->size(), 2u);
  EXPECT_EQ((*rule->actions)[0].type, "");
  EXPECT_FALSE((*rule->actions)[0].config);
  EXPECT_EQ((*rule->actions)[1].config->at("k"), "");
  EXPECT_EQ(rule->createdAt, ZonedTime{});
}

// Each wrong JSON type, a non-object at the top, or a time that is not RFC 3339 fails the whole
// rule.
TEST(RuleJson, WrongTypesFail) {
  for (std::string_view text : {R"([])", R"("rule")", R"({"name":5})", R"({"enabled":"yes"})",
                                R"({"condition":{"threshold":"90"}})", R"({"condition":[]})", R"({"actions":{}})",
                                R"({"actions":[{"config":{"url":1}}]})", R"({"actions":[{"config":[]}]})",
                                R"({"created_at":"yesterday"})", R"({"updated_at":12})"}) {
    EXPECT_FALSE(decode(text)) << text;
  }
}

TEST(AlertJson, ResolvedAtOnlyOnceResolvedAndLabelsSorted) {
  Alert a{.id = "alt_1", .ruleID = "r", .ruleName = "R", .status = "firing", .severity = "high", .message = "m<&>",
          .labels = {{"workload_name", "w"}, {"workload_id", "1"}}};
  std::string out;
  json::appendTo(out, toJson(a));
  EXPECT_EQ(out,
            R"({"id":"alt_1","rule_id":"r","rule_name":"R","status":"firing","severity":"high","message":"m\u003c\u0026\u003e",)"
            R"("labels":{"workload_id":"1","workload_name":"w"},"fired_at":"0001-01-01T00:00:00Z",)"
            R"("last_notified":"0001-01-01T00:00:00Z"})");
  // A set zero time still differs from none, so it is written out.
  a.resolvedAt = ZonedTime{};
  out.clear();
  json::appendTo(out, toJson(a));
  EXPECT_NE(out.find(R"("resolved_at":"0001-01-01T00:00:00Z","last_notified")"), std::string::npos);
}

TEST(RulesFile, IndentedArrayWithoutFinalLineBreak) {
  AlertRule r{.id = "r1", .name = "A", .actions = std::vector<Action>{{.type = "log", .config = ActionConfig{}}}};
  const std::string text = encodeRulesFile({r});
  // 21 characters cover the opening bracket, the object's brace and the first member at four-space
  // indentation.
  EXPECT_EQ(text.substr(0, 21), "[\n  {\n    \"id\": \"r1\",");
  EXPECT_NE(text.find("\"actions\": [\n      {\n        \"type\": \"log\",\n        \"config\": {}\n      }\n    ],"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), ']');
  auto back = decodeRulesFile(text);
  ASSERT_TRUE(back);
  // The decoded rules re-encode to the same text, so a saved file loads back unchanged.
  EXPECT_EQ(encodeRulesFile(*back), text);

  EXPECT_EQ(encodeRulesFile({}), "[]");
  // null, an empty array and an empty array with spaces all decode to no rules.
  for (std::string_view empty : {"null", "[]", " [ ] "}) {
    auto none = decodeRulesFile(empty);
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->empty());
  }
  // Empty text, an object, a non-object element, a wrongly typed member and non-JSON text all
  // fail.
  for (std::string_view bad : {"", "{}", "[1]", "[{\"name\":1}]", "not json"}) EXPECT_FALSE(decodeRulesFile(bad)) << bad;
}

TEST(GenerateID, PrefixAndTwelveHexDigits) {
  const std::string a = generateID("rule_", std::chrono::system_clock::now());
  const std::string b = generateID("rule_", std::chrono::system_clock::now());
  EXPECT_TRUE(std::regex_match(a, std::regex("rule_[0-9a-f]{12}"))) << a;
  // Two ids from the random source differ.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ostrel::alerting
