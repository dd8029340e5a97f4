// The seven runtime bases: small root file systems that workloads run on, in
// the order every listing shows them. The express routes and the MCP bases
// tool list these rows, each with a source URL of its own.
#pragma once

#include <string_view>

namespace ostrel::express {

struct RuntimeBaseRow {
  std::string_view id;
  std::string_view size;
  std::string_view usedFor;  // written as "for"
  std::string_view description;
};

inline constexpr RuntimeBaseRow kRuntimeBases[] = {
    {"jorv-runtime-minimal", "~304 KB", "Static binaries (Go, Rust, C++)",
     "CA certs, timezone, /etc basics. No shell, no package manager, no distro. Every file auditable."},
    {"jorv-runtime-glibc", "~8 MB", "Dynamic binaries (glibc)",
     "Minimal glibc runtime. For dynamically-linked binaries that need libc."},
    {"jorv-runtime-musl", "~3 MB", "Dynamic binaries (musl)",
     "Minimal musl runtime. Smaller than glibc, Alpine-compatible."},
    {"jorv-runtime-node-20", "~25 MB", "Node.js applications",
     "Node.js 20 LTS runtime with npm. Includes common native addon dependencies."},
    {"jorv-runtime-python-312", "~30 MB", "Python applications",
     "Python 3.12 runtime with pip. Includes common C extension dependencies."},
    {"jorv-runtime-java-21", "~45 MB", "Java/JVM applications",
     "OpenJDK 21 headless JRE. For Spring Boot, Quarkus, and other JVM workloads."},
    {"jorv-runtime-web", "~2 MB", "Static websites",
     "Lightweight static file server. Serves HTML/CSS/JS with compression and caching."},
};

}  // namespace ostrel::express
