// The node agent double as a program, for tests that start the server binary:
//
//   agent_double --ca CA --cert CERT --key KEY [--reply RPC=TEXT]...
//
// Prints "listening 127.0.0.1:<port>" and serves until standard input ends.
#include <iostream>
#include <string>

#include "tests/doubles/agent_double.hpp"

int main(int argc, char** argv) {
  using namespace ostrel::tests::doubles;
  AgentDoubleOptions options;
  std::vector<std::pair<std::string, std::string>> replies;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--ca") options.caPath = value;
    else if (flag == "--cert") options.certPath = value;
    else if (flag == "--key") options.keyPath = value;
    else if (flag == "--reply" && value.find('=') != std::string::npos)
      replies.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    else {
      std::cerr << "agent_double: unknown argument " << flag << "\n";
      return 2;
    }
  }
  auto agent = AgentDouble::start(options);
  if (!agent) {
    std::cerr << "agent_double: " << agent.error().message() << "\n";
    return 1;
  }
  for (auto& [rpc, text] : replies) (*agent)->script(rpc, {.reply = text});
  std::cout << "listening " << (*agent)->address() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
