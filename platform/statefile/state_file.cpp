/*
 * Reads and writes whole state files with POSIX calls. readStateFile reads into memory up to a
 * byte limit. writeStateFile writes a temporary beside the target, sets its mode, syncs it,
 * renames it over the target and syncs the directory, removing the temporary on failure.
 * removeStateFile unlinks and syncs the directory. isTemporaryName and removeLeftoverTemporaries
 * recognise the unique temporary names writeStateFile makes, so leftovers of a crash can be
 * cleared while no write runs.
 */
#include "platform/statefile/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::platform::statefile {

using platform::Error;
using platform::Result;

namespace {

// A unique temporary is "." plus the target name plus kTemporaryMark plus kTemporaryUnique;
// isTemporaryName relies on the same two constants.
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::string_view kTemporaryUnique = "XXXXXX";  // filled in by mkostemp

// Messages read as the operation, the path and the text for the errno value.
Error sysError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error(std::string(op) + " " + path.string() + ": " + std::strerror(err));
}

// Closes the descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor over so the destructor no longer closes it. It is used where the code
  // closes the descriptor itself and must check the result.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Loops because write may take fewer bytes than asked. It retries on EINTR and returns false with
// errno set on any other error.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Best effort: makes renames and removals in `dir` durable.
void syncDirectory(const std::filesystem::path& dir) {
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace

Result<FileContent> readStateFile(const std::filesystem::path& path, std::size_t limit, Links links) {
  // O_NONBLOCK keeps open from waiting when path names a FIFO. O_NOFOLLOW makes a link at path
  // itself fail with ELOOP.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0))};
  if (f.fd < 0) {
    // Only ENOENT means missing; a permission error or ENOTDIR is reported.
    if (errno == ENOENT) return FileContent{};
    return sysError("open", path, errno);
  }
  FileContent out{.exists = true};
  char buf[16384];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", path, errno);
    }
    if (n == 0) break;
    // The check runs before appending, so a file of exactly limit bytes passes. With limit 1024, a
    // 2048-byte file fails on the first read.
    if (out.data.size() + static_cast<std::size_t>(n) > limit) {
      return Error("read " + path.string() + ": file larger than " + std::to_string(limit) + " bytes");
    }
    out.data.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Error writeStateFile(const std::filesystem::path& path, std::string_view data, mode_t mode,
                     TemporaryName temporary) {
  // A bare file name has an empty parent, so its directory is the current one.
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  std::string tmpName;
  Fd f;
  if (temporary == TemporaryName::pathPlusTmp) {
    tmpName = path.string() + ".tmp";
    // O_TRUNC empties a stale temporary left by an earlier run. O_NOFOLLOW makes a link in its
    // place fail instead of writing through it.
    f.fd = ::open(tmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  } else {
    tmpName = (dir / ("." + path.filename().string() + std::string(kTemporaryMark) + std::string(kTemporaryUnique)))
                  .string();
    // mkostemp fills in the six X's in place and creates the file exclusively, so concurrent
    // writers get distinct names.
    f.fd = ::mkostemp(tmpName.data(), O_CLOEXEC);
  }
  if (f.fd < 0) return sysError("create temporary file for", path, errno);

  const std::filesystem::path tmp = tmpName;
  // Closes through release so the Fd destructor does not close the descriptor a second time, then
  // removes the half-written temporary.
  auto fail = [&](std::string_view op, int err) {
    Error e = sysError(op, tmp, err);
    ::close(f.release());
    ::unlink(tmp.c_str());
    return e;
  };
  // A reused pathPlusTmp file keeps its old mode, and neither open nor mkostemp gives exactly
  // mode. fchmod therefore sets it before any data is written.
  if (::fchmod(f.fd, mode) != 0) return fail("chmod", errno);
  if (!writeAll(f.fd, data)) return fail("write", errno);
  // The data must reach disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(f.fd) != 0) return fail("sync", errno);
  // The descriptor is released first, so a failed close is not repeated by the destructor.
  if (::close(f.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    // Only this failure carries kNotCommitted. Earlier failures also leave the old file, but
    // callers can tell a failed rename apart.
    return Error::withCause(sysError("rename", tmp, err).message(), kNotCommitted);
  }
  // Make the rename itself durable. The new content is already in place, so a
  // failure here does not undo the write.
  syncDirectory(dir);
  return {};
}

Error removeStateFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return sysError("remove", path, errno);
  }
  // Syncs the parent so the removal is durable. A directory at path makes unlink fail, so it is
  // not removed.
  syncDirectory(path.parent_path().empty() ? "." : path.parent_path());
  return {};
}

bool isTemporaryName(std::string_view filename) {
  const std::size_t tail = kTemporaryMark.size() + kTemporaryUnique.size();
  // At least one character of the target's name between the dot and the mark.
  if (filename.size() < 1 + 1 + tail || filename.front() != '.') return false;
  const std::string_view rest = filename.substr(filename.size() - tail);
  if (!rest.starts_with(kTemporaryMark)) return false;
  for (char c : rest.substr(kTemporaryMark.size())) {
    // Only ASCII letters and digits are accepted in the six-character tail.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::vector<std::filesystem::path> removeLeftoverTemporaries(const std::filesystem::path& dir,
                                                             std::string_view targetSuffix) {
  std::vector<std::filesystem::path> removed;
  const std::string mark = std::string(targetSuffix) + std::string(kTemporaryMark);
  std::error_code ec;
  // A directory that cannot be opened or read sets ec and ends the loop, returning what was
  // removed so far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // mark is targetSuffix followed by ".tmp-". With ".json" it matches ".a.json.tmp-a1B2c3" but
    // not ".a.txt.tmp-a1B2c3".
    if (!isTemporaryName(name) || name.find(mark) == std::string::npos) continue;
    std::error_code typeError;
    // is_regular_file follows links, so the separate is_symlink test keeps links to regular files
    // from being unlinked.
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    // A file that cannot be unlinked is skipped and not listed.
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace ostrel::platform::statefile
