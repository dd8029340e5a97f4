/*
 * Tests the JSON form of ROS documents. It checks that file text reads back unchanged, that
 * never-set lists stay null while empty lists stay [], that config keys come out sorted, that keys
 * match by letter case, that wrong types fail with a path, and that config nesting is bounded.
 */
#include "pkg/ros/document.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "pkg/ros/demo.hpp"

namespace ostrel::ros {
namespace {

using namespace std::chrono;
using platform::json::decodeBody;

const platform::TimePoint kBuilt = sys_days{2026y / 3 / 1} + 12h + 30min + 15s + 250ms;

// Parse or document failures are reported non-fatally, and a default document is returned so the
// test's later expectations still run and show the mismatch.
ROSDocument decode(std::string_view text) {
  auto v = decodeBody(text);
  EXPECT_TRUE(v) << text;
  auto doc = documentFromJson(*v);
  EXPECT_TRUE(doc) << text << ": " << doc.error().message();
  return doc ? *doc : ROSDocument{};
}

TEST(DocumentTest, FileTextReadsBackTheSame) {
  ROSDocument demo = DemoDocument(kBuilt);
  demo.id = "ros-demo0000000a";
  const std::string text = fileText(demo);
  // File text has no final line break, unlike json::encode, whose output in the next test ends in
  // "\n".
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(fileText(decode(text)), text);
}

TEST(DocumentTest, ListsTellNeverSetFromEmptyAndConfigsSortTheirKeys) {
  // "SYSTEMNAME" is matched by the any-case fallback and "unknown" is ignored. queryTypes set to
  // [] stays [] while the absent riskControls stays null. selectionLogic's empty rules and config
  // are omitted on output.
  const ROSDocument doc = decode(R"({"SYSTEMNAME":"<a&b>","queryTypes":[],"unknown":1,
      "retrievalPaths":[{"id":"p","config":{"z":{"b":1,"a":2},"a":[{"y":1,"x":0}]}}],
      "selectionLogic":{"type":"llm_based","rules":[],"config":{}}})");
  EXPECT_EQ(doc.systemName, "<a&b>");
  EXPECT_EQ(platform::json::encode(toJson(doc)),
            R"({"id":"","version":"","systemName":"\u003ca\u0026b\u003e","description":"","queryTypes":[],)"
            R"("retrievalPaths":[{"id":"p","method":"","dataSources":null,"config":{"a":[{"x":0,"y":1}],"z":{"a":2,"b":1}}}],)"
            R"("riskControls":null,"selectionLogic":{"type":"llm_based"},"createdAt":"","updatedAt":""})"
            "\n");
}

TEST(DocumentTest, WrongTypesAnywhereFailTheDocument) {
  const char* cases[] = {
      R"([])",
      R"("text")",
      R"({"systemName":1})",
      R"({"queryTypes":{}})",
      R"({"queryTypes":[{"enabled":"yes"}]})",
      R"({"retrievalPaths":[{"dataSources":"kb"}]})",
      R"({"retrievalPaths":[{"config":[1]}]})",
      R"({"riskControls":[1]})",
      R"({"selectionLogic":{"rules":[{"priority":"1"}]}})",
      R"({"selectionLogic":{"rules":[{"priority":1.5}]}})",
      R"({"selectionLogic":{"rules":[{"priority":9223372036854775808}]}})",
      R"({"selectionLogic":"hybrid"})",
      R"({"createdAt":5})",
  };
  // The cases cover non-object tops, a scalar of the wrong type, an object or string where a list
  // belongs, an array as config, and a non-object list entry. Priority fails as a string, as a
  // fraction, and as 9223372036854775808, which is the int64 maximum plus one.
  for (const char* text : cases) {
    auto v = decodeBody(text);
    ASSERT_TRUE(v) << text;
    EXPECT_FALSE(documentFromJson(*v)) << text;
  }
  // Paths index list entries from zero, so the second entry's bad riskLevel is reported as
  // queryTypes[1].
  auto err = documentFromJson(*decodeBody(R"({"queryTypes":[{},{"riskLevel":3}]})"));
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().message().find("queryTypes[1].riskLevel"), std::string::npos) << err.error().message();
  // Null leaves a member unset.
  EXPECT_FALSE(decode(R"({"systemName":null,"queryTypes":null})").queryTypes.has_value());
}

TEST(DocumentTest, ConfigNestingIsBounded) {
  // `levels` of nesting: the config object, then arrays inside it.
  auto withConfig = [](int levels, std::string_view inner) {
    // For example, withConfig(3, "1") gives "config":{"k":[[1]]}, which is the object plus two
    // arrays, so three levels.
    return R"({"retrievalPaths":[{"config":{"k":)" + std::string(levels - 1, '[') + std::string(inner) +
           std::string(levels - 1, ']') + "}}]," + R"("selectionLogic":{"config":{}}})";
  };
  struct Case {
    int levels;
    bool accepted;
  };
  // MaxConfigDepth levels pass and one more fails. 9000 levels fails the same way, since
  // nestedDeeperThan stops looking at MaxConfigDepth + 1.
  for (const Case c : {Case{1, true}, Case{MaxConfigDepth, true}, Case{MaxConfigDepth + 1, false}, Case{9000, false}}) {
    auto v = decodeBody(withConfig(c.levels, "1"));
    ASSERT_TRUE(v) << c.levels;
    auto doc = documentFromJson(*v);
    EXPECT_EQ(bool(doc), c.accepted) << c.levels;
    if (!doc) EXPECT_NE(doc.error().message().find("retrievalPaths[0].config"), std::string::npos) << doc.error().message();
  }
}

}  // namespace
}  // namespace ostrel::ros
