/*
 * Checks a test's output against a stored file under the source-tree root named by
 * OSTREL_SOURCE_DIR, and rewrites that file first when updating is switched on.
 */
#include "tests/kit/golden.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace ostrel::tests::kit {

void expectGolden(std::string_view actual, const std::filesystem::path& file) {
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "OSTREL_SOURCE_DIR is not set";
  const std::filesystem::path path = std::filesystem::path(source) / file;
  // Only the exact value "1" rewrites. The file is still read back afterwards, so an update run
  // also checks what it has just written.
  if (const char* update = std::getenv("OSTREL_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(actual, want.str()) << file;
}

}  // namespace ostrel::tests::kit
