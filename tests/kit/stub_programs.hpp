// Stand-ins for the host's command-line tools in tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests::kit {

// Scripts "jorv", "jorvainer" and "journalctl" first on PATH of this process
// while the object lives (binDir() serves child processes). Each call appends
// its program name and arguments to the call log and copies the file given
// after "--manifest"; then, for the key "<program>-<first argument>", it
// sleeps, prints and exits as the files <key>.sleep, .out, .err and .exit
// say (exit 0 and no output by default).
class StubPrograms {
 public:
  StubPrograms();
  // The directory of the scripts, for the PATH of a child process.
  std::filesystem::path binDir() const { return dir_ / "bin"; }
  // Sets what `key` ("jorv-create", "journalctl--u") does.
  void answer(const std::string& key, const std::string& out, const std::string& err = "", int exitCode = 0);
  void sleepFor(const std::string& key, int seconds);
  // Every call so far: program name, then its arguments.
  std::vector<std::vector<std::string>> calls() const;
  std::string manifestCopy() const { return dir_.read("manifest.copy"); }
  std::string manifestDir() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_{"stub-programs"};
  std::unique_ptr<ScopedEnv> path_;
};

}  // namespace ostrel::tests::kit
