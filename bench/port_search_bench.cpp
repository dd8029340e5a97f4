// The host port search of command-line deploys past held ports: 5,000
// listeners hold 20000-24999, and the search from 20000 must test each of
// them (one connect apiece) before it finds 25000. Timed against the same
// search written in Python (bench/peers/port_search.py: socket.connect with
// a 120 ms time-out, then socket.bind and listen), run while the listeners
// are held.
//
//   port_search_bench            5,000 held listeners, 20 searches
//   port_search_bench --quick    1,000 held listeners, 5 searches
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pkg/hostport/hostport.hpp"

namespace {

using namespace std::chrono;

int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int held = quick ? 1000 : 5000;
  const int runs = quick ? 5 : 20;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);

  std::vector<int> fds;
  for (int port = ostrel::hostport::kFirstPort; port < ostrel::hostport::kFirstPort + held; ++port) {
    int fd = listenOn(port);
    if (fd < 0) {
      std::fprintf(stderr, "port %d is not ours to hold\n", port);
      return 1;
    }
    fds.push_back(fd);
  }
  const int want = ostrel::hostport::kFirstPort + held;
  std::vector<double> ours;
  for (int i = 0; i < runs; ++i) {
    auto start = steady_clock::now();
    int found = ostrel::hostport::firstFreePort(ostrel::hostport::kFirstPort);
    ours.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    if (found != want) std::fprintf(stderr, "found %d, expected %d\n", found, want);
  }
  const std::string cmd = "python3 " + std::string(OSTREL_SOURCE_DIR) + "/bench/peers/port_search.py " +
                          std::to_string(ostrel::hostport::kFirstPort) + " " + std::to_string(runs);
  double pythonMs = 0;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &pythonMs) != 1) pythonMs = 0;
    ::pclose(p);
  }
  for (int fd : fds) ::close(fd);
  const double oursMs = median(ours);
  std::printf("port search past %d held listeners, median of %d searches\n", held, runs);
  std::printf("%-36s %10.2f ms\n", "firstFreePort (pkg/hostport)", oursMs);
  std::printf("%-36s %10.2f ms\n", "Python socket connect/bind loop", pythonMs);
  std::printf("%-36s %10.2f x\n", "speed ratio (Python time / ours)", pythonMs > 0 ? pythonMs / oursMs : 0.0);
  return 0;
}
