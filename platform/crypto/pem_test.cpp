#include "platform/crypto/pem.hpp"

#include <gtest/gtest.h>

#include "tests/kit/temp_dir.hpp"

namespace ostrel::platform::crypto {
namespace {

TEST(Pem, ReadsTheFirstBlockWhateverItsLabel) {
  tests::kit::TempDir dir("pem-test");
  // "AQID" is 01 02 03; the second block is never read.
  const auto path = dir.write("k.pem",
                              "comment line\n-----BEGIN EC PRIVATE KEY-----\nAQID\n-----END EC PRIVATE KEY-----\n"
                              "-----BEGIN PRIVATE KEY-----\nBAUG\n-----END PRIVATE KEY-----\n");
  auto block = readPemBlock(path.string());
  ASSERT_TRUE(block) << block.error().message();
  EXPECT_EQ(block->label(), "EC PRIVATE KEY");
  EXPECT_EQ(block->der(), std::string_view("\x01\x02\x03", 3));
  EXPECT_EQ(block->size(), 3u);
  EXPECT_EQ(block->data()[2], 3);
}

TEST(Pem, Failures) {
  tests::kit::TempDir dir("pem-test");
  const std::string missing = (dir / "absent.pem").string();
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {missing, "open " + missing + ": No such file or directory"},
      {dir.write("empty.pem", "").string(), "no PEM block in " + (dir / "empty.pem").string()},
      {dir.write("text.pem", "not a key\n").string(), "no PEM block in " + (dir / "text.pem").string()},
      {dir.write("cut.pem", "-----BEGIN PRIVATE KEY-----\nAQID\n").string(),
       "no PEM block in " + (dir / "cut.pem").string()},
      {dir.path().string(), "read " + dir.path().string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    auto block = readPemBlock(c.path);
    ASSERT_FALSE(block) << c.path;
    EXPECT_EQ(block.error().message(), c.error);
  }
}

}  // namespace
}  // namespace ostrel::platform::crypto
