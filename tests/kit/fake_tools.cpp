/*
 * Gives a test a throwaway bin directory that replaces PATH while the object lives. add() writes
 * owner-executable shell scripts into it, and link() symlinks real programs from standard system
 * directories.
 */
#include "tests/kit/fake_tools.hpp"

#include <gtest/gtest.h>

namespace ostrel::tests::kit {

namespace fs = std::filesystem;

FakeTools::FakeTools() : dir_("fake-tools"), path_("PATH", (dir_ / "bin").string()) {
  fs::create_directories(dir_ / "bin");
}

void FakeTools::add(std::string_view name, std::string_view body) const {
  const fs::path file = dir_.write(fs::path("bin") / name, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(file, fs::perms::owner_all);
}

void FakeTools::link(std::string_view name) const {
  // The first existing path in this order wins. If none exists, the test is marked failed without
  // throwing.
  for (const char* d : {"/usr/bin/", "/bin/", "/usr/sbin/"}) {
    const fs::path real = std::string(d) + std::string(name);
    if (fs::exists(real)) {
      fs::create_symlink(real, dir() / name);
      return;
    }
  }
  ADD_FAILURE() << "no program " << name;
}

}  // namespace ostrel::tests::kit
