/*
 * Opens workload files read-only, and only regular files. open checks the path with lstat first,
 * opens it with O_NOFOLLOW and O_NONBLOCK, then checks again with fstat on the descriptor, which
 * also gives the recorded size. readPrefix uses pread from offset 0, so it does not depend on the
 * descriptor's position. The move constructor leaves the source holding -1, so the descriptor is
 * closed only once.
 */
#include "pkg/analyzer/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ostrel::analyzer {

std::optional<RegularFile> RegularFile::open(const std::string& path) {
  struct stat st {};
  // Checked before opening so that opening a device has no side effects.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // O_NOFOLLOW fails if the last element has become a symbolic link, and O_NONBLOCK keeps open
  // from waiting if a FIFO was swapped in after lstat.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The type of the opened descriptor is what counts, since the path may have changed after lstat.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

std::optional<std::string> RegularFile::readPrefix(std::size_t cap) const {
  // Sized from the size recorded at open, so bytes added later are not read; a file that shrank
  // ends the loop early at n == 0.
  std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(cap, size_)), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(got));
    // A read interrupted by a signal is retried; any other error fails the whole prefix.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace ostrel::analyzer
