// The process-wide objects of the server, built once in main in start-up order
// and only read after the server starts accepting requests. Handlers reach
// them through the App they were registered with.
#pragma once

#include <string>

namespace ostrel::app {

struct App {
  // Version text reported by the service documents; a build may stamp another.
  std::string version = "dev";

  // Flags.
  std::string addr = ":8090";
  bool verbose = false;
  bool mcpStdio = false;

  // Long-lived components, in the order they are built. Each component adds
  // its member here and its construction step to buildApp (app.cpp).
};

}  // namespace ostrel::app
