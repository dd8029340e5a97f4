// Sets one environment variable of the test process and puts the old value
// (or its absence) back when it goes away. For tests of what the process
// environment itself steers (PATH, TMPDIR); settings go through a Source.
#pragma once

#include <optional>
#include <string>

namespace ostrel::tests::kit {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ostrel::tests::kit
