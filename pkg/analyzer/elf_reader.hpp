// The ELF facts the analyzer needs, read with libelf: machine, whether debug
// information is present, the needed libraries and the program interpreter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::analyzer {

struct ElfFacts {
  std::uint16_t machine = 0;
  bool hasDebugInfo = false;          // a ".debug_info" section of non-zero size
  std::vector<std::string> needed;    // DT_NEEDED entries of the dynamic section, in order
  std::string interpreter;            // first PT_INTERP contents without trailing NULs
};

// Reads the open file `fd` (any ELF kind: executable, shared object, other).
// nullopt when it is not an ELF file. A dynamic section that cannot be read
// gives no needed libraries; an unreadable interpreter gives "".
std::optional<ElfFacts> readElf(int fd);

// The standard constant name of an ELF machine ("EM_X86_64"), or the number
// in decimal when it has no name.
std::string elfMachineName(std::uint16_t machine);

}  // namespace ostrel::analyzer
