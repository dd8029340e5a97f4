// The demonstration document, its validation and its export against their
// golden files in testdata/. OSTREL_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/ros/demo.hpp"
#include "pkg/ros/validate.hpp"

namespace ostrel::ros {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The 250 ms part lets the test confirm that createdAt keeps whole seconds only.
const platform::TimePoint kBuilt = sys_days{2026y / 3 / 1} + 12h + 30min + 15s + 250ms;

// The golden file is testdata/<name> under OSTREL_SOURCE_DIR. When OSTREL_UPDATE_GOLDEN is
// present, whatever its value, the file is rewritten with `text` before being read back, so the
// comparison then passes.
void expectGolden(const std::string& text, const std::string& name) {
  const char* sourceDir = std::getenv("OSTREL_SOURCE_DIR");
  ASSERT_NE(sourceDir, nullptr) << "OSTREL_SOURCE_DIR is not set (run through ctest)";
  const fs::path path = fs::path(sourceDir) / "pkg/ros/testdata" / name;
  // Binary mode on both sides keeps line endings byte for byte.
  if (std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << text;
  std::ifstream in(path, std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(text, want.str()) << name;
}

TEST(GoldenTest, DemonstrationDocumentValidationAndExport) {
  ROSDocument demo = DemoDocument(kBuilt);
  // DemoDocument leaves the id empty, so a fixed one keeps all three golden files stable.
  demo.id = "ros-demo0000000a";
  EXPECT_EQ(demo.createdAt, "2026-03-01T12:30:15Z");
  expectGolden(fileText(demo), "demo_document.json");
  expectGolden(platform::json::encode(toJson(Validate(demo))), "demo_validation.json");
  // The export is stamped with kBuilt instead of a clock, so its output does not change between
  // runs.
  expectGolden(platform::json::encode(toJson(Export(demo, kBuilt))), "demo_export.json");
}

}  // namespace
}  // namespace ostrel::ros
