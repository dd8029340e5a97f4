// A request body read ahead of its handler: the first 64 KiB in memory, the
// rest in an unlinked temporary file in TMPDIR, so a large upload costs disk
// pages rather than memory. The handler reads it back as a BodySource.
// Internal to the server's connections.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace ostrel::platform::http {

class BodySpool final : public BodySource {
 public:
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

}  // namespace ostrel::platform::http
