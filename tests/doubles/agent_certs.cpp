/*
 * Test helpers for node agent certificates. One runs the certificate script from the source tree
 * into a directory. The other copies chosen files from such a directory into a per-client
 * directory under fixed names.
 */
#include "tests/doubles/agent_certs.hpp"

#include <cstdlib>

namespace ostrel::tests::doubles {

namespace fs = std::filesystem;

platform::Error makeAgentCerts(const fs::path& dir) {
  const char* src = std::getenv("OSTREL_SOURCE_DIR");
  if (src == nullptr) return platform::Error("OSTREL_SOURCE_DIR is not set");
  // Both paths are single-quoted so the shell keeps paths that contain spaces as one argument
  // each.
  const std::string command =
      "'" + (fs::path(src) / "tests/doubles/make_agent_certs.sh").string() + "' '" + dir.string() + "'";
  if (std::system(command.c_str()) != 0) return platform::Error("make_agent_certs.sh failed");
  return {};
}

fs::path clientCertDir(const fs::path& certs, const fs::path& parent, const std::string& name, const std::string& ca,
                       const std::string& cert, const std::string& key) {
  const fs::path dir = parent / name;
  fs::create_directories(dir);
  const std::pair<const std::string*, const char*> files[] = {
      {&ca, "ca.crt"}, {&cert, "client.crt"}, {&key, "client.key"}};
  for (const auto& [from, to] : files) {
    // An empty source name skips that file, so a test can build a directory that lacks, say, the
    // key. Overwriting lets the same client name be rebuilt.
    if (!from->empty()) fs::copy_file(certs / *from, dir / to, fs::copy_options::overwrite_existing);
  }
  return dir;
}

}  // namespace ostrel::tests::doubles
