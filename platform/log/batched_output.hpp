// A log output that keeps the writing off the caller's thread.
//
// write() appends the line to a bounded buffer and returns; a thread of the
// output's own writes the buffer to the descriptor in batches, at the latest
// a millisecond after a line arrived, so a busy server makes one write(2) per
// batch rather than one per line, and callers rarely make any. When the
// buffer is full the caller waits until the thread has taken it: a line is
// never dropped. Lines keep their bytes and, per calling thread, their order,
// and are never interleaved.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/log/log.hpp"

namespace ostrel::platform::log {

// `capacity`: buffered bytes before callers wait (a longer line still passes,
// alone). flush() returns once every line written before it reached `fd`;
// destroying the output flushes it and ends its thread. The descriptor is not
// closed.
std::shared_ptr<Output> batchedOutput(int fd, std::size_t capacity = std::size_t{1} << 20);

}  // namespace ostrel::platform::log
