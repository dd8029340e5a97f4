// Read-only access to workload files that never follows a symbolic link and
// never opens anything but a regular file, so a FIFO, a device or a link
// planted in an upload cannot hang or redirect the analyzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::analyzer {

class RegularFile {
 public:
  // Opens `path` when it names a regular file (not through a symbolic link
  // in its last element); nullopt otherwise.
  static std::optional<RegularFile> open(const std::string& path);

  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  // Up to `cap` bytes from the start of the file; nullopt on a read error.
  std::optional<std::string> readPrefix(std::size_t cap) const;

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

}  // namespace ostrel::analyzer
