#include "tests/kit/shell.hpp"

#include <cstdio>
#include <memory>

namespace ostrel::tests::kit {

// Runs the command through popen and gathers its output until end of stream; pclose runs when the
// pointer is destroyed.
std::string shellOutput(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

}  // namespace ostrel::tests::kit
