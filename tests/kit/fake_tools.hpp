// Host programs played by shell scripts: a private directory that becomes the
// whole search path of the test process while the object lives, so only the
// programs a test adds can run.
//
//   FakeTools tools;
//   tools.add("uname", "echo 6.1.0-microsoft-standard");
//   tools.add("df", "echo Avail; echo 15G");
//   ... code under test runs "uname" and "df" ...
#pragma once

#include <filesystem>
#include <string_view>

#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests::kit {

class FakeTools {
 public:
  FakeTools();

  // Writes an executable /bin/sh script `name` whose body is `body`. Bodies
  // call other programs by absolute path (/bin/sleep), since the search path
  // holds only the fakes.
  void add(std::string_view name, std::string_view body) const;
  // Puts the real program `name` (found in /usr/bin or /bin) on the path.
  void link(std::string_view name) const;

  std::filesystem::path dir() const { return dir_ / "bin"; }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace ostrel::tests::kit
