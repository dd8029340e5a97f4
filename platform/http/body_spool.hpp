// A request body read ahead of its handler: the first 64 KiB in memory, the
// rest in an unlinked temporary file in TMPDIR, so a large upload costs disk
// pages rather than memory. The handler reads it back as a BodySource.
// Internal to the server's connections.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace ostrel::platform::http {

class BodySpool final : public BodySource {
 public:
  // Bytes of a body kept in memory; the rest goes to the file.
  static constexpr std::size_t kMemoryPart = 64 * 1024;

  BodySpool() = default;
  ~BodySpool() override;
  BodySpool(const BodySpool&) = delete;
  BodySpool& operator=(const BodySpool&) = delete;

  // Empties the spool for the next request (closing its file).
  void reset();
  // Appends body bytes; false when the temporary file cannot be written.
  bool append(std::string_view bytes);

  long read(char* buf, std::size_t n) override;

 private:
  std::string memory_;
  int fd_ = -1;
  unsigned long long fileSize_ = 0;
  unsigned long long readPos_ = 0;  // over memory_ then the file
};

// The bytes that the spools of one server may keep on disk at once, taken
// before they are read and given back when the handler is done. Lock-free;
// shared by the server's connections.
class SpoolBudget {
 public:
  // `limit` 0: no limit.
  explicit SpoolBudget(unsigned long long limit) : limit_(limit) {}

  // Bytes of a body of `total` bytes that go to disk.
  static unsigned long long onDisk(unsigned long long total) {
    return total > BodySpool::kMemoryPart ? total - BodySpool::kMemoryPart : 0;
  }
  // Takes `n` bytes; false, taking nothing, when they would pass the limit.
  bool take(unsigned long long n);
  void give(unsigned long long n) { used_.fetch_sub(n, std::memory_order_relaxed); }

 private:
  const unsigned long long limit_;
  std::atomic<unsigned long long> used_{0};
};

}  // namespace ostrel::platform::http
