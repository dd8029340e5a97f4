// The node agent double as a program, for tests that start the server binary:
//
//   agent_double --ca CA --cert CERT --key KEY [--reply RPC=TEXT]... [--hold RPC=MS]...
//
// --reply answers RPC with TEXT (the response in protobuf text form), --hold
// keeps its calls MS milliseconds first. Prints "listening 127.0.0.1:<port>",
// then "call <method> <request>" for each call, and serves until standard
// input ends.
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "tests/doubles/agent_double.hpp"

int main(int argc, char** argv) {
  using namespace ostrel::tests::doubles;
  AgentDoubleOptions options;
  std::map<std::string, Script> scripts;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i], value = i + 1 < argc ? argv[i + 1] : "";
    const auto eq = value.find('=');
    if (flag == "--ca") {
      options.caPath = value;
    } else if (flag == "--cert") {
      options.certPath = value;
    } else if (flag == "--key") {
      options.keyPath = value;
    } else if (flag == "--reply" && eq != std::string::npos) {
      scripts[value.substr(0, eq)].reply = value.substr(eq + 1);
    } else if (flag == "--hold" && eq != std::string::npos) {
      scripts[value.substr(0, eq)].delay = std::chrono::milliseconds(std::atoll(value.substr(eq + 1).c_str()));
    } else {
      std::cerr << "agent_double: unknown argument " << flag << "\n";
      return 2;
    }
  }
  std::mutex out;
  options.onCall = [&out](const RecordedCall& call) {
    std::lock_guard lock(out);
    std::cout << "call " << call.method << " " << call.request << std::endl;
  };
  auto agent = AgentDouble::start(options);
  if (!agent) {
    std::cerr << "agent_double: " << agent.error().message() << "\n";
    return 1;
  }
  for (auto& [rpc, script] : scripts) (*agent)->script(rpc, std::move(script));
  std::cout << "listening " << (*agent)->address() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
