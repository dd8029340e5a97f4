/*
 * Makes private directories and writes new files into them. make resolves the root to a path
 * without symbolic links and lets mkdtemp create a uniquely named 0700 directory. The PrivateDir
 * owns that path, and its destructor deletes the whole tree. writeNewFile refuses existing names
 * and links, so each file it writes is newly created.
 */
#include "platform/statefile/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace ostrel::platform::statefile {

namespace fs = std::filesystem;

std::optional<PrivateDir> PrivateDir::make(std::string_view prefix, const std::string& root) {
  std::error_code ec;
  fs::path base = root.empty() ? fs::temp_directory_path(ec) : fs::path(root);
  if (ec) return std::nullopt;
  // canonical fails when the root does not exist, so a missing root gives nothing.
  base = fs::canonical(base, ec);
  if (ec) return std::nullopt;
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in pattern in place, so pattern becomes the directory's
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // mode 0700
  return PrivateDir(std::move(pattern));
}

// The moved-from object is left with an empty path, so its destructor removes nothing.
PrivateDir::PrivateDir(PrivateDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  fs::remove_all(path_, ec);
}

platform::Error writeNewFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return platform::Error("open " + path + ": " + std::strerror(errno));
  platform::Error err;
  // open applies the umask to mode, so fchmod sets it exactly, e.g. 0600 stays 0600.
  if (::fchmod(fd, mode) != 0) err = platform::Error("chmod " + path + ": " + std::strerror(errno));
  for (std::size_t done = 0; !err && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A write interrupted by a signal is retried. A write of zero bytes counts as a failure, so
    // the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = platform::Error("write " + path + ": " + std::strerror(errno));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // A close error is reported only when nothing failed before, so the first error wins.
  if (::close(fd) != 0 && !err) err = platform::Error("close " + path + ": " + std::strerror(errno));
  return err;
}

}  // namespace ostrel::platform::statefile
