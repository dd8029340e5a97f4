#include "pkg/hostport/hostport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace ostrel::hostport {
namespace {

// A TCP socket closed with its owner.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Whether something accepts a connection on 127.0.0.1:`port` within 120 ms.
bool answers(int port) {
  Socket s;
  if (s.fd() < 0) return false;
  ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL) | O_NONBLOCK);
  sockaddr_in a = loopback(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{s.fd(), POLLOUT, 0};
  if (::poll(&p, 1, 120) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool bindable(int port) {
  Socket s;
  if (s.fd() < 0) return false;
  int one = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  return ::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s.fd(), 1) == 0;
}

}  // namespace

// The bind goes first: a taken port then costs one failed bind instead of a
// whole connection; the outcome is the same as connecting first.
bool hostPortFree(int port) { return bindable(port) && !answers(port); }

int firstFreePort(int start) {
  const int offset = start - kFirstPort;
  for (int i = 0; i < kPortCount; ++i) {
    int port = kFirstPort + (offset + i) % kPortCount;
    if (hostPortFree(port)) return port;
  }
  return 0;
}

int pickFreeHostPort() {
  auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return firstFreePort(kFirstPort + (n > 0 ? static_cast<int>(n % kPortCount) : 0));
}

}  // namespace ostrel::hostport
