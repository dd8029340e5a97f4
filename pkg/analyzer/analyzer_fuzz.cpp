// libFuzzer target for the analyzer's reading of untrusted files. The first
// byte picks what the rest is:
//   0: a file: ELF facts, the port and health scan, package.json reading;
//   1: a tar (possibly gzip-compressed) and 2: a zip, unpacked with small
//      bounds under a/b/dest of a private directory.
// Invariants: nothing is ever written beside the destination, and a refused
// archive leaves the destination empty.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pkg/analyzer/archive.hpp"
#include "pkg/analyzer/detect.hpp"
#include "pkg/analyzer/elf_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::analyzer;

void scanFile(std::string_view bytes) {
  int fd = ::memfd_create("analyzer-fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    if (auto facts = readElf(fd)) (void)elfMachineName(facts->machine);
  }
  ::close(fd);
  (void)scanBinaryBytes(bytes);
  (void)toJson(analyzeNodeJSText(std::string(bytes)));
}

bool onlyChild(const fs::path& dir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != name) return false;
  return true;
}

void unpack(std::string_view bytes, bool zip) {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "analyzer-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::canonical(pattern);
  }();
  fs::remove_all(root / "a");
  fs::path work = root / "a" / "b";
  fs::path dest = work / "dest";
  fs::create_directories(dest);
  fs::path archive = work / (zip ? "in.zip" : "in.tar");
  std::ofstream(archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  ExtractLimits limits;
  limits.maxTotalBytes = 1 << 20;
  limits.maxEntries = 64;
  ExtractOutcome out = extractArchive(ostrel::platform::Context::background(), archive.string(),
                                      zip ? ArchiveKind::zip : ArchiveKind::tar, dest.string(), limits);
  if (!onlyChild(root, "a") || !onlyChild(root / "a", "b")) std::abort();
  for (const auto& e : fs::directory_iterator(work))
    if (e.path() != dest && e.path() != archive) std::abort();
  if ((out.status == ExtractStatus::escapes || out.status == ExtractStatus::refused) && !fs::is_empty(dest)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: scanFile(bytes); break;
    case 1: unpack(bytes, false); break;
    default: unpack(bytes, true); break;
  }
  return 0;
}
