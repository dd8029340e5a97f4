#include "pkg/hostport/hostport.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace ostrel::hostport {
namespace {

// Listens on 127.0.0.1:`port`; -1 when the port is not ours to take.
int hold(int port, bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 8) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HostPort, SkipsPortsThatAnswerOrAreBoundAndWraps) {
  // The last three ports of the ring and the first: one listening, one
  // bound without listening (connects are refused, binds fail), one listening.
  std::vector<int> held;
  for (auto [port, listening] : {std::pair{28997, true}, {28998, false}, {28999, true}}) {
    int fd = hold(port, listening);
    if (fd < 0) GTEST_SKIP() << "port " << port << " is in use on this host";
    held.push_back(fd);
  }
  EXPECT_FALSE(hostPortFree(28997));
  EXPECT_FALSE(hostPortFree(28998));
  const int found = firstFreePort(28997);
  EXPECT_TRUE(found == kFirstPort || (found > kFirstPort && found < 28997)) << found;
  if (hostPortFree(kFirstPort)) {
    EXPECT_EQ(found, kFirstPort);
  }
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(hostPortFree(28997));

  const int picked = pickFreeHostPort();
  EXPECT_GE(picked, kFirstPort);
  EXPECT_LT(picked, kFirstPort + kPortCount);
}

}  // namespace
}  // namespace ostrel::hostport
