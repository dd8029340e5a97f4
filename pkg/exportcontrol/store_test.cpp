/*
 * Tests the store file functions on their own: which contents loadStore accepts, the exact text
 * encodeStore writes, that encoding a pending change gives the same text as encoding the changed
 * table, and where the load size limit falls.
 */
#include "pkg/exportcontrol/store.hpp"

#include <gtest/gtest.h>

#include "tests/kit/temp_dir.hpp"

namespace ostrel::exportcontrol {
namespace {

TEST(Store, LoadsWhatItCanAndRefusesTheRest) {
  tests::kit::TempDir tmp("exportcontrol-store");
  // Empty text and null load as empty tables, a null member is dropped, "Level" and an unknown
  // member still load, while an array or a number for level are refused.
  struct Case {
    const char* content;
    std::size_t entries;
    const char* error;  // prefix; "" when it loads
  } cases[] = {
      {"", 0, ""},
      {"null", 0, ""},
      {R"({"a":{"level":"ITAR","assignedBy":"x"},"b":null})", 1, ""},
      {R"({"a":{"Level":"CUI","unknown":1}})", 1, ""},
      {R"([{"level":"ITAR"}])", 0, "export-control: parse store "},
      {R"({"a":{"level":5}})", 0, "export-control: parse store "},
      {"{not json", 0, "export-control: parse store "},
  };
  for (const auto& c : cases) {
    auto path = tmp.write("s.json", c.content);
    auto t = loadStore(path);
    if (*c.error != '\0') {
      ASSERT_FALSE(t) << c.content;
      EXPECT_EQ(t.error().message().rfind(c.error + path.string() + ": ", 0), 0u) << t.error().message();
      continue;
    }
    ASSERT_TRUE(t) << c.content << ": " << t.error().message();
    EXPECT_EQ(t->size(), c.entries) << c.content;
  }
  // A missing file loads as empty; a directory fails at the read step.
  EXPECT_EQ(loadStore(tmp / "absent.json")->size(), 0u);
  std::filesystem::create_directory(tmp / "dir.json");
  auto dir = loadStore(tmp / "dir.json");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message().rfind("export-control: read store " + (tmp / "dir.json").string() + ": ", 0), 0u);
}

TEST(Store, SortedTwoSpaceIndentedWithoutFinalLineBreak) {
  Table t;
  t["z<img>"] = {.Level = "ITAR", .Category = "USML Category XI", .AssignedBy = "api-user", .AssignedAt = "T", .Reason = ""};
  t["a/b"] = {.Level = "PUBLIC", .AssignedBy = "api-user", .AssignedAt = "T", .Reason = "r"};
  EXPECT_EQ(encodeStore(t),
            "{\n"
            "  \"a/b\": {\n"
            "    \"level\": \"PUBLIC\",\n"
            "    \"assignedBy\": \"api-user\",\n"
            "    \"assignedAt\": \"T\",\n"
            "    \"reason\": \"r\"\n"
            "  },\n"
            "  \"z\\u003cimg\\u003e\": {\n"
            "    \"level\": \"ITAR\",\n"
            "    \"category\": \"USML Category XI\",\n"
            "    \"assignedBy\": \"api-user\",\n"
            "    \"assignedAt\": \"T\",\n"
            "    \"reason\": \"\"\n"
            "  }\n"
            "}");
  // An empty table is just the braces, with no line breaks.
  EXPECT_EQ(encodeStore({}), "{}");
}

TEST(Store, APendingChangeEncodesLikeTheChangedTable) {
  const Classification c{.Level = "CUI", .AssignedBy = "api-user", .AssignedAt = "T", .Reason = "new"};
  const Table two = {{"b", {.Level = "PUBLIC"}}, {"d", {.Level = "ITAR"}}};
  // Cases cover placing before, between and after existing keys, replacing the first and the last,
  // and a non-ASCII key that sorts after "d" because its first byte is 0xc3.
  const std::vector<std::pair<Table, std::string>> cases = {
      {{}, "a"}, {two, "a"}, {two, "c"}, {two, "e"}, {two, "b"}, {two, "d"}, {two, "\xc3\xa9"},
  };
  for (const auto& [table, reference] : cases) {
    SCOPED_TRACE(reference + " into " + std::to_string(table.size()));
    Table changed = table;
    changed.insert_or_assign(reference, c);
    EXPECT_EQ(encodeStore(table, reference, c), encodeStore(changed));
  }
}

TEST(Store, LoadRefusesAFileOverItsLimit) {
  tests::kit::TempDir tmp("exportcontrol-store");
  const std::string text = encodeStore({{"a", {.Level = "PUBLIC"}}});
  const auto path = tmp.write("s.json", text);
  // The limit is inclusive: a file of exactly the limit loads, while one byte less refuses it.
  EXPECT_TRUE(loadStore(path, text.size()));
  EXPECT_FALSE(loadStore(path, text.size() - 1));
}

}  // namespace
}  // namespace ostrel::exportcontrol
