// Golden tests: each testdata/corpus/<name>.Dockerfile converts to exactly the
// result in <name>.golden.json (the two conversion times masked), and its
// streamed encoding (appendJson) is the encoding of that value.
// To rewrite the golden files after an intended change, run the test with
// OSTREL_UPDATE_GOLDEN=1 and review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pkg/converter/converter.hpp"
#include "platform/json/json.hpp"

namespace ostrel::converter {
namespace {

namespace fs = std::filesystem;
using platform::json::Value;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string goldenText(const std::string& dockerfile) {
  ConvertOutcome out = Convert(dockerfile);
  if (!out) return platform::json::encodeIndented(Value{{"error", toJson(out.error())}});
  Value v = toJson(out.value());
  v["manifest"]["created"] = "<masked>";
  v["manifest"]["provenance"]["conversion"]["converted_at"] = "<masked>";
  return platform::json::encodeIndented(v);
}

TEST(GoldenTest, CorpusConvertsToItsGoldenResult) {
  const char* sourceDir = std::getenv("OSTREL_SOURCE_DIR");
  ASSERT_NE(sourceDir, nullptr) << "OSTREL_SOURCE_DIR is not set (run through ctest)";
  const bool update = std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr;
  std::size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(sourceDir) / "pkg/converter/testdata/corpus")) {
    if (entry.path().extension() != ".Dockerfile") continue;
    ++seen;
    fs::path golden = entry.path();
    golden.replace_extension(".golden.json");
    const std::string dockerfile = readFile(entry.path());
    const std::string got = goldenText(dockerfile);
    // The reply's streamed encoding is the value's, byte for byte.
    if (ConvertOutcome out = Convert(dockerfile)) {
      std::string streamed;
      appendJson(streamed, out.value());
      EXPECT_EQ(streamed + "\n", platform::json::encode(toJson(out.value()))) << entry.path().filename();
    }
    if (update) {
      std::ofstream(golden, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing (run with OSTREL_UPDATE_GOLDEN=1)";
    EXPECT_EQ(got, readFile(golden)) << entry.path().filename();
  }
  EXPECT_GE(seen, 10u);
}

}  // namespace
}  // namespace ostrel::converter
