/*
 * Tests lookPath against files made in a temporary directory. It covers the order of search
 * entries, skipping of files without execute permission and of directories, names holding '/', an
 * empty search path, and the overload that reads PATH.
 */
#include "platform/proc/look_path.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::platform::proc {
namespace {

TEST(LookPath, FirstExecutableRegularFileInPathOrder) {
  tests::kit::TempDir tmp("lookpath");
  const auto a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / "c";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  std::filesystem::create_directories(c / "tool");  // a directory of that name does not count
  const auto plain = tmp.write("a/tool", "#!/bin/sh\n");  // not executable
  const auto exe = tmp.write("b/tool", "#!/bin/sh\n");
  ::chmod(exe.c_str(), 0755);
  // The search order is c, a, b. c/tool is a directory and a/tool lacks execute bits, so the first
  // match is b/tool.
  const std::string path = c.string() + ":" + a.string() + ":" + b.string();

  EXPECT_EQ(lookPath("tool", path), exe.string());
  EXPECT_EQ(lookPath("tool", c.string() + ":" + a.string()), std::nullopt);
  EXPECT_EQ(lookPath("missing", path), std::nullopt);
  EXPECT_EQ(lookPath("tool", ""), std::nullopt);
  // A name holding '/' is checked directly, even with an empty search path.
  EXPECT_EQ(lookPath(exe.string(), ""), exe.string());
  EXPECT_EQ(lookPath(plain.string(), path), std::nullopt);
}

TEST(LookPath, OverThisProcesssPath) {
  tests::kit::TempDir tmp("lookpath-env");
  const auto exe = tmp.write("bin/tool", "#!/bin/sh\n");
  ::chmod(exe.c_str(), 0755);
  // The directory "none" does not exist, so the search moves on to "bin".
  tests::kit::ScopedEnv path("PATH", (tmp.path() / "none").string() + ":" + (tmp.path() / "bin").string());
  EXPECT_EQ(lookPath("tool"), exe.string());
  EXPECT_EQ(lookPath("missing"), std::nullopt);
  EXPECT_EQ(lookPath(""), std::nullopt);
}

}  // namespace
}  // namespace ostrel::platform::proc
