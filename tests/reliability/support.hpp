// Helpers of the reliability tests: the server process's resource use read
// from /proc, the open-file limit, and raw HTTP exchanges whose completeness
// the tests judge byte by byte.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/kit/binary_process.hpp"

namespace ostrel::tests::reliability {

struct ProcStatus {
  long threads = 0;
  long rssKiB = 0;
};
// Threads and resident memory of `pid` (nullopt when it is gone).
std::optional<ProcStatus> procStatus(pid_t pid);
// Number of open file descriptors of `pid`.
std::size_t openFiles(pid_t pid);

// Raises this process's soft open-file limit to its hard limit; returns the
// soft limit in force afterwards.
std::size_t raiseOpenFileLimit();

// "GET <path> HTTP/1.1" with a Host header and X-Real-IP `client`, so a
// server that trusts the loopback proxy counts it for that client.
std::string getRequest(std::string_view path, std::string_view client);
// 10.<a>.<b>.<c> for `n`: distinct client addresses for distinct n below 2^24.
std::string clientAddress(unsigned n);

// What a client received for one request.
enum class Reply {
  complete,    // a status line, headers and exactly Content-Length body bytes
  none,        // nothing at all (the connection closed first)
  incomplete,  // some bytes, but not a whole reply
};
// Judges `bytes`, all that arrived for one request; `status` gets the status
// code when one was read.
Reply judgeReply(std::string_view bytes, int* status = nullptr);

// The built binary on a free loopback port, trusting 127.0.0.1 as a proxy,
// with its metrics store inside its temporary directory. Started and
// answering, or a failed gtest assertion in the caller (check HasFatalFailure).
struct RunningServer {
  unsigned short port = 0;
  std::unique_ptr<kit::BinaryProcess> process;
};
void startServer(RunningServer& out, std::vector<std::pair<std::string, std::string>> env = {});

}  // namespace ostrel::tests::reliability
