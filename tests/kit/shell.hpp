// The standard output of a shell command line, for tests that drive outside
// tools (openssl, node peers, pgrep) as a person would at a prompt.
#pragma once

#include <string>

namespace ostrel::tests::kit {

// Everything `cmd` wrote to standard output, as written; "" when it cannot start.
std::string shellOutput(const std::string& cmd);

}  // namespace ostrel::tests::kit
