/*
 * A loopback TCP client whose received bytes collect in pending_. readSome is the only place that
 * receives, and send, readUntil and readToClose all go through it, so bytes that arrive during a
 * send are kept for the next read. Once a receive returns zero or fails, peerClosed_ stays set and
 * later reads return at once. Each read method hands back the whole buffer and empties it.
 */
#include "tests/kit/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace ostrel::tests::kit {

namespace {
using Clock = std::chrono::steady_clock;

// Time left until the deadline, never negative. A deadline 20 ms in the past gives 0, so poll
// returns at once instead of blocking on a negative wait.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

std::optional<RawConnection> RawConnection::open(unsigned short port) {
  // SOCK_CLOEXEC keeps the socket out of child processes.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return RawConnection(fd);
}

// The moved-from object is left with fd -1, so its destructor closes nothing.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)), peerClosed_(other.peerClosed_) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
  if (this != &other) {
    // Releases this object's own socket before taking over the other one.
    close();
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
    peerClosed_ = other.peerClosed_;
  }
  return *this;
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::readSome(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || peerClosed_) return false;
  pollfd p{fd_, POLLIN, 0};
  // Both a time-out (0) and a poll error (negative) return false without marking the peer closed.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buf[16384];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // Zero is an orderly shutdown by the peer; a receive error is treated as a close too.
  if (n <= 0) {
    peerClosed_ = true;
    return false;
  }
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool RawConnection::send(std::string_view bytes, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    // Waiting for input as well as for room to write lets the peer's output be drained into
    // pending_ while the write goes on.
    pollfd p{fd_, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, msLeft(deadline)) <= 0) return false;
    if ((p.revents & POLLIN) && !peerClosed_) {
      readSome(std::chrono::milliseconds(0));
    }
    // Checked after draining, so bytes received before a hang-up stay in pending_.
    if (p.revents & (POLLERR | POLLHUP)) return false;
    if (p.revents & POLLOUT) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT
      // returns a partial count, and the loop sends the rest.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (peerClosed_) {
      return false;
    }
  }
  return true;
}

std::string RawConnection::readUntil(std::string_view needle, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The search covers the whole buffer, including bytes stored by an earlier send.
  while (pending_.find(needle) == std::string::npos) {
    if (!readSome(std::chrono::milliseconds(msLeft(deadline)))) break;
  }
  // Everything received is returned even when the needle never came, after a time-out or a close.
  return std::exchange(pending_, {});
}

std::string RawConnection::readToClose(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // Stops at the first read that times out or sees the peer close.
  while (readSome(std::chrono::milliseconds(msLeft(deadline)))) {
  }
  return std::exchange(pending_, {});
}

}  // namespace ostrel::tests::kit
