// What the gRPC client module (module.cpp, built as ostrel-jorvhopagent.so)
// offers the program that loads it (loader.cpp): one table under a C name.
// Both sides are built from the same tree by the same compiler, so the table
// passes C++ types; `version` changes whenever this table or the types it
// passes change, and a module of another version is refused.
#pragma once

#include <cstdint>
#include <memory>

#include "pkg/jorvhopagent/jorvhopagent.hpp"

namespace ostrel::jorvhopagent {

struct ModuleEntry {
  std::uint32_t version;
  platform::Result<std::unique_ptr<JorvHopAgent>> (*newClient)(const Config& config);
};

inline constexpr std::uint32_t ModuleVersion = 1;

// The name under which the module exports its ModuleEntry.
inline constexpr const char* ModuleEntrySymbol = "ostrel_jorvhopagent_module";

}  // namespace ostrel::jorvhopagent
