/*
 * Keeps a request body in memory up to kMemoryPart bytes and writes the rest to a temporary file
 * with no name, then reads both back in order. append fills memory_ first and opens the file only
 * once memory_ is full. read serves memory_ while readPos_ is inside it, then reads the file at
 * readPos_ minus the size of memory_.
 */
#include "platform/http/body_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ostrel::platform::http {

namespace {

// Memory an empty spool keeps between requests.
constexpr std::size_t kKeepCapacity = 8 * 1024;

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// A file with no name: it goes away with its descriptor.
int openUnlinkedTemp() {
  const std::string dir = tempDir();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only these errors fall back to mkostemp; any other failure returns -1.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) return fd;
  std::string path = dir + "/ostrel-body-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  // Unlinking at once leaves the file reachable only through fd.
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool SpoolBudget::take(unsigned long long n) {
  if (n == 0) return true;
  unsigned long long used = used_.load(std::memory_order_relaxed);
  do {
    // Testing used > limit_ first keeps limit_ - used from wrapping: limit 100, used 90, n 20
    // gives 20 > 10, refused. A failed exchange reloads used and checks again.
    if (limit_ != 0 && (used > limit_ || n > limit_ - used)) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

BodySpool::~BodySpool() {
  if (fd_ >= 0) ::close(fd_);
}

void BodySpool::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileSize_ = readPos_ = 0;
  memory_.clear();
  if (memory_.capacity() > kKeepCapacity) std::string().swap(memory_);
}

bool BodySpool::append(std::string_view bytes) {
  if (fd_ < 0) {
    // memory_ never grows past kMemoryPart, so room cannot underflow.
    std::size_t room = kMemoryPart - memory_.size();
    if (bytes.size() <= room) {
      memory_.append(bytes);
      return true;
    }
    memory_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    fd_ = openUnlinkedTemp();
    if (fd_ < 0) return false;
  }
  if (!writeAll(fd_, bytes)) return false;
  fileSize_ += bytes.size();
  return true;
}

long BodySpool::read(char* buf, std::size_t n) {
  if (readPos_ < memory_.size()) {
    std::size_t got = std::min<std::size_t>(n, memory_.size() - readPos_);
    std::memcpy(buf, memory_.data() + readPos_, got);
    readPos_ += got;
    return static_cast<long>(got);
  }
  // With 65536 bytes in memory and readPos_ 65536, filePos is 0.
  const unsigned long long filePos = readPos_ - memory_.size();
  if (filePos >= fileSize_ || n == 0) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<unsigned long long>(n, fileSize_ - filePos));
  ssize_t got;
  do {
    got = ::pread(fd_, buf, want, static_cast<off_t>(filePos));
  } while (got < 0 && errno == EINTR);
  // pread returning 0 before fileSize_ is reported as an error, not end of body.
  if (got <= 0) return -1;
  readPos_ += static_cast<unsigned long long>(got);
  return static_cast<long>(got);
}

}  // namespace ostrel::platform::http
