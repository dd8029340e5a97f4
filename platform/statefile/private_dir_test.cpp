/*
 * Checks one PrivateDir made in a test root. It must carry the prefix, have mode 0700, take new
 * files with the given mode, and refuse existing names and symbolic links. Once it leaves scope it
 * must be gone with its contents.
 */
#include "platform/statefile/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/kit/temp_dir.hpp"

namespace ostrel::platform::statefile {
namespace {

namespace fs = std::filesystem;

TEST(PrivateDir, IsPrivateAndGoesWithEverythingInIt) {
  tests::kit::TempDir root;
  std::string path;
  {
    auto dir = PrivateDir::make("jorv-x-", root.path().string());
    ASSERT_TRUE(dir);
    path = dir->path();
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("jorv-x-"));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
    ASSERT_FALSE(writeNewFile(path + "/env", "A=1\n", 0600));
    EXPECT_EQ(root.read(fs::path(path).filename() / "env"), "A=1\n");
    EXPECT_EQ(fs::status(path + "/env").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // An existing name is never written through.
    EXPECT_TRUE(writeNewFile(path + "/env", "B=2\n", 0600));
    fs::create_symlink(root.path() / "outside", path + "/link");
    // The link points at a name that does not exist. Writing through it would create outside, so
    // its absence shows the link was not followed.
    EXPECT_TRUE(writeNewFile(path + "/link", "x", 0600));
    EXPECT_FALSE(fs::exists(root.path() / "outside"));
  }
  EXPECT_FALSE(fs::exists(path));
  // A root that does not exist cannot be resolved, so make gives nothing.
  EXPECT_FALSE(PrivateDir::make("x-", (root.path() / "missing").string()));
}

}  // namespace
}  // namespace ostrel::platform::statefile
