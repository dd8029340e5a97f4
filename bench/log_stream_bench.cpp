// A long workload log through the controller proxy: GET
// /api/v1/workload/{id}/logs on the built binary streams a log of 1 GiB from
// the controller double (chunked, 64 KiB pieces), against the same log read
// straight from the double and through nginx `proxy_pass` (when nginx is
// installed), each read to its end by one client that discards the bytes, in
// the same run. The server's peak resident set is read after a 64 MiB log and
// again after the 1 GiB one: it must not grow with the body.
//
//   log_stream_bench            1 GiB
//   log_stream_bench --quick    256 MiB
//   log_stream_bench --json     the figures as one JSON object as well
//
// Needs OSTREL_BINARY_DIR (the build holding cmd/ostrel-api/ostrel-api).
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "tests/doubles/controller/controller_double.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

struct Read {
  std::size_t bytes = 0;
  double seconds = 0;
  double mibPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / seconds : 0; }
};

// One GET with Connection: close, read to the end into one reused buffer.
Read readAll(unsigned short port, const std::string& target, const std::string& headers) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  const auto start = steady_clock::now();
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n";
  Read r;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    static char buf[1 << 20];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) r.bytes += static_cast<std::size_t>(n);
  }
  ::close(fd);
  r.seconds = duration<double>(steady_clock::now() - start).count();
  return r;
}

long peakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// nginx in front of the double, buffering off as a streaming proxy would;
// 0 when nginx is missing or does not start.
unsigned short startNginx(const fs::path& dir, unsigned short upstream) {
  if (std::system("command -v nginx >/dev/null 2>&1") != 0) return 0;
  const unsigned short port = ostrel::tests::kit::freePort();
  fs::create_directories(dir / "logs");
  std::ofstream(dir / "nginx.conf") << "pid " << (dir / "nginx.pid").string() << ";\nerror_log " << (dir / "error.log").string()
                                    << ";\nevents {}\nhttp {\n access_log off;\n server {\n  listen 127.0.0.1:" << port
                                    << ";\n  location / {\n   proxy_pass http://127.0.0.1:" << upstream
                                    << ";\n   proxy_http_version 1.1;\n   proxy_buffering off;\n"
                                    << "   proxy_set_header X-Jorv-Principal t;\n  }\n }\n}\n";
  const std::string cmd = "nginx -p " + dir.string() + " -c " + (dir / "nginx.conf").string() + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return 0;
  return port;
}

void stopNginx(const fs::path& dir) {
  std::ifstream in(dir / "nginx.pid");
  pid_t pid = 0;
  if (in >> pid && pid > 0) ::kill(pid, SIGQUIT);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, asJson = false;
  for (int i = 1; i < argc; ++i) {
    quick |= std::string_view(argv[i]) == "--quick";
    asJson |= std::string_view(argv[i]) == "--json";
  }
  const std::size_t size = quick ? 256u << 20 : 1u << 30;
  ostrel::tests::kit::TempDir dir("log-stream-bench");

  ostrel::tests::doubles::ControllerDouble controller;
  controller.acceptStaticToken("t");
  controller.putContainer("", "web");

  const unsigned short port = ostrel::tests::kit::freePort();
  ostrel::tests::kit::BinaryProcess server({.args = {"-addr", "127.0.0.1:" + std::to_string(port)},
                                            .env = {{"JORV_API_KEYS", "k1"},
                                                    {"JORV_CONTROLLER_URL", controller.url()},
                                                    {"JORV_CONTROLLER_TOKEN", "t"}}});
  if (server.start() || server.waitForPort(port, 120s)) {
    std::fprintf(stderr, "the server did not start:\n%s\n", server.stderrText().c_str());
    return 1;
  }
  const std::string logs = "/controller/v1/containers/web/logs";
  const unsigned short nginx = startNginx(dir / "nginx", controller.server().port());

  // A small log first: the peak it leaves is the baseline.
  controller.setLog({.bytes = 64u << 20, .piece = 64 * 1024});
  const Read warm = readAll(port, "/api/v1/workload/web/logs", "X-API-Key: k1\r\n");
  const long peakSmall = peakKiB(server.pid());

  controller.setLog({.bytes = size, .piece = 64 * 1024});
  const Read direct = readAll(controller.server().port(), logs, "X-Jorv-Principal: t\r\n");
  const Read proxied = readAll(port, "/api/v1/workload/web/logs", "X-API-Key: k1\r\n");
  const long peakLarge = peakKiB(server.pid());
  const Read viaNginx = nginx != 0 ? readAll(nginx, logs, "") : Read{};
  stopNginx(dir / "nginx");
  server.signal(SIGTERM);
  server.waitExit(20s);

  if (warm.bytes < (64u << 20) || proxied.bytes < size || direct.bytes < size) {
    std::fprintf(stderr, "a read ended early: warm %zu, direct %zu, proxied %zu bytes\n", warm.bytes, direct.bytes,
                 proxied.bytes);
    return 1;
  }
  std::printf("%-34s %12s %12s\n", "1 log read to its end", "MiB", "MiB/s");
  std::printf("%-34s %12zu %12.0f\n", "straight from the double", direct.bytes >> 20, direct.mibPerSecond());
  std::printf("%-34s %12zu %12.0f\n", "through ostrel-api", proxied.bytes >> 20, proxied.mibPerSecond());
  if (viaNginx.bytes > 0) std::printf("%-34s %12zu %12.0f\n", "through nginx proxy_pass", viaNginx.bytes >> 20, viaNginx.mibPerSecond());
  std::printf("ostrel-api / direct %.2fx", proxied.mibPerSecond() / direct.mibPerSecond());
  if (viaNginx.bytes > 0) std::printf(", ostrel-api / nginx %.2fx", proxied.mibPerSecond() / viaNginx.mibPerSecond());
  std::printf("\nostrel-api peak RSS: %.1f MiB after 64 MiB, %.1f MiB after %zu MiB\n", peakSmall / 1024.0,
              peakLarge / 1024.0, size >> 20);
  if (asJson) {
    ostrel::platform::json::Value out = ostrel::platform::json::Value::object();
    out["bytes"] = size;
    out["direct_mib_s"] = direct.mibPerSecond();
    out["ostrel_mib_s"] = proxied.mibPerSecond();
    out["nginx_mib_s"] = viaNginx.mibPerSecond();
    out["peak_kib_64mib"] = peakSmall;
    out["peak_kib_large"] = peakLarge;
    std::printf("%s", ostrel::platform::json::encode(out).c_str());
  }
  return 0;
}
