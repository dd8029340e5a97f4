/*
 * Implements the host view: platform detection from the kernel version text and the Lima tools,
 * per-platform settings, and small reads and writes of a unit's cgroup files. Path helpers join
 * the base, the unit directory and the file name. The readers share readSmall and readCounter,
 * which turn open, read and parse failures into errors that name the file.
 */
#include "pkg/s2z/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "pkg/devices/probe.hpp"
#include "platform/proc/look_path.hpp"
#include "platform/proc/proc.hpp"
#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::s2z {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Error;
using platform::Result;

// strerror_r's result becomes a std::string, so the message outlives buf.
std::string errnoText(int e) {
  char buf[128];
  return strerror_r(e, buf, sizeof buf);
}

fs::path unitFile(const fs::path& base, std::string_view name, std::string_view file) {
  return base / ("systemd-nspawn@" + std::string(name) + ".service") / file;
}

// A cgroup file is a few bytes; 4 KiB is plenty and bounds a wrong path.
Result<std::string> readSmall(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path.string() + ": " + errnoText(errno));
  // Reads at most 4096 bytes, cutting longer content there; gcount trims the buffer to what was
  // read, so an empty file gives an empty string.
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return Error("read " + path.string() + ": " + errnoText(errno));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

Result<std::uint64_t> readCounter(const fs::path& path, std::string_view file) {
  auto text = readSmall(path);
  if (!text) return Error::wrap("read " + std::string(file), text.error());
  const std::string_view digits = platform::strfmt::trimSpace(*text);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Empty text, a non-digit, trailing characters or a value past 64 bits all fail: " 42\n" gives
  // 42, while "max" gives an error quoting "max".
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return Error("parse " + std::string(file) + ": strconv.ParseUint: parsing " + platform::strfmt::quote(digits) +
                 ": invalid syntax");
  }
  return v;
}

}  // namespace

std::string DetectPlatform(const fs::path& root, std::string_view limaInstance) {
  if (auto text = devices::readHostFile(root / "proc/version")) {
    const std::string lower = platform::strfmt::asciiLower(*text);
    // The text is lowercased first, so "Microsoft" and "WSL2" both match. This check runs before
    // the Lima one, so a WSL kernel is wsl2 even with limactl present.
    if (lower.find("microsoft") != std::string::npos || lower.find("wsl") != std::string::npos) return "wsl2";
  }
  if (platform::proc::lookPath("limactl").has_value() || !limaInstance.empty()) return "lima";
  return "native-linux";
}

Config DefaultConfig(std::string_view platform) {
  if (platform == "lima") return {5min, 30min, 10s, true, 0.3};
  if (platform == "wsl2") return {3min, 0s, 5s, false, 0.3};
  return {5min, 0s, 10s, false, 0.3};
}

fs::path CgroupFreezePath(const fs::path& base, std::string_view name) { return unitFile(base, name, "cgroup.freeze"); }
fs::path CgroupMemoryPath(const fs::path& base, std::string_view name) { return unitFile(base, name, "memory.current"); }
fs::path CgroupSwapPath(const fs::path& base, std::string_view name) {
  return unitFile(base, name, "memory.swap.current");
}

Error WriteCgroupFreeze(const fs::path& path, bool freeze) {
  // O_CREAT and O_TRUNC let the same call work on a plain file in tests.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error("write cgroup.freeze: open " + path.string() + ": " + errnoText(errno));
  const char value = freeze ? '1' : '0';
  const ssize_t n = ::write(fd, &value, 1);
  // errno is saved before close, which may change it, so the write's own cause is reported; n != 1
  // covers both a failed and a zero-byte write.
  const int writeErr = errno;
  ::close(fd);
  if (n != 1) return Error("write cgroup.freeze: write " + path.string() + ": " + errnoText(writeErr));
  return {};
}

Result<bool> ReadCgroupFreeze(const fs::path& path) {
  auto text = readSmall(path);
  if (!text) return Error::wrap("read cgroup.freeze", text.error());
  // Any content other than "1" after trimming, including empty content, reads as not frozen.
  return platform::strfmt::trimSpace(*text) == "1";
}

Result<std::uint64_t> ReadMemoryCurrent(const fs::path& path) { return readCounter(path, "memory.current"); }
Result<std::uint64_t> ReadSwapCurrent(const fs::path& path) { return readCounter(path, "memory.swap.current"); }

}  // namespace ostrel::s2z
