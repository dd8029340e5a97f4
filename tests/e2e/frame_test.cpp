// The frame seen from outside: authentication, routing rules, CORS, rate
// limits, graceful shutdown and start-up failures of the built binary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"

namespace ostrel::tests {
namespace {

using namespace std::chrono_literals;
using kit::fetch;

// Starts the binary on a free loopback port; by default the only setting is API key k1.
class Frame : public ::testing::Test {
 protected:
  void start(std::vector<std::pair<std::string, std::string>> env = {{"JORV_API_KEYS", "k1"}}) {
    port_ = kit::freePort();
    proc_ = std::make_unique<kit::BinaryProcess>(kit::ProcessOptions{
        .args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = std::move(env)});
    auto started = proc_->start();
    ASSERT_FALSE(started) << started.message();
    auto listening = proc_->waitForPort(port_);
    // On failure, the process's stderr is printed to show why it never listened.
    ASSERT_FALSE(listening) << listening.message() << "\n" << proc_->stderrText();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(Frame, AuthenticationAndRouting) {
  start();
  auto health = fetch(url("/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.headers.get("X-Frame-Options"), "DENY");
  // The limit of 120 is the same one PerAddressLimit exhausts.
  EXPECT_EQ(health.headers.get("X-RateLimit-Limit"), "120");

  auto noKey = fetch(url("/api/v1/audit/events"));
  EXPECT_EQ(noKey.status, 401);
  EXPECT_EQ(noKey.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(noKey.body, "{\"error\":{\"code\":\"UNAUTHORIZED\",\"message\":\"Valid Brennock API key required\"}}\n");

  // Without a key, an unknown private path is refused before routing.
  EXPECT_EQ(fetch(url("/api/v1/nope")).status, 401);
  // "/health/" with a trailing slash is not the public path, so without a key it is refused like
  // any private path; with a key it is 404.
  EXPECT_EQ(fetch(url("/health/")).status, 401);

  // The key is also accepted as a Bearer token in the Authorization header.
  const std::vector<std::pair<std::string, std::string>> key = {{"Authorization", "Bearer k1"}};
  auto unknown = fetch(url("/api/v1/nope"), {.headers = key});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found\n");
  EXPECT_EQ(unknown.headers.get("Content-Type"), "text/plain; charset=utf-8");

  auto head = fetch(url("/health"), {.method = "HEAD", .headers = key});
  // HEAD on /health is not accepted; the Allow header lists GET alone.
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.headers.values("Allow"), std::vector<std::string_view>{"GET"});
  EXPECT_EQ(fetch(url("/health/"), {.headers = key}).status, 404);

  // A percent-encoded slash cannot make a private path look public.
  EXPECT_EQ(fetch(url("/api/v1/workload/x%2Fsecrets%2Fy/inspect")).status, 404);
}

// An upload is refused on its headers before any of its body is read: without
// a key the chain's 401 comes at once (no "100 Continue"), and a keyed body
// past the spool budget gets 503.
TEST_F(Frame, UploadsAreRefusedBeforeTheirBodies) {
  // Spool budget of 1048576 bytes (1 MiB); the declared Content-Length below is 209715200 bytes
  // (200 MiB), far past it.
  start({{"JORV_API_KEYS", "k1"}, {"JORV_MAX_SPOOLED_BODY_BYTES", "1048576"}});
  const std::string head = "POST /api/v1/workload/analyze HTTP/1.1\r\nHost: x\r\nContent-Length: 209715200\r\n"
                           "Content-Type: multipart/form-data; boundary=b\r\n";
  // Runs once without and once with "Expect: 100-continue"; both must get 401 at once.
  for (const std::string extra : {"", "Expect: 100-continue\r\n"}) {
    // Only headers are sent, never a body, so any reply shows the refusal came before the body was
    // read.
    const std::string reply = kit::rawExchange(port_, head + extra + "\r\n", 10s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << extra << reply;
    EXPECT_NE(reply.find("X-Frame-Options: DENY\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"error\":{\"code\":\"UNAUTHORIZED\",\"message\":\"Valid Brennock API key required\"}}\n"))
        << reply;
  }
  const std::string busy = kit::rawExchange(port_, head + "X-API-Key: k1\r\n\r\n", 10s);
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << busy;
  EXPECT_TRUE(busy.ends_with("{\"error\":{\"code\":\"SERVER_BUSY\",\"message\":\"Too many request bodies in progress; retry "
                             "later\"}}\n"))
      << busy;
}

TEST_F(Frame, CORSPreflight) {
  start();
  // The request method is sent in lowercase ("get") and the header in lowercase ("authorization");
  // the answers come back as "GET" and "Authorization".
  auto preflight = [&](const char* headers) {
    return fetch(url("/api/v1/workloads"), {.method = "OPTIONS",
                                           .headers = {{"Origin", "http://localhost:5173"},
                                                       {"Access-Control-Request-Method", "get"},
                                                       {"Access-Control-Request-Headers", headers}}});
  };
  auto ok = preflight("authorization");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "");
  EXPECT_EQ(ok.headers.get("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(ok.headers.get("Access-Control-Allow-Methods"), "GET");
  EXPECT_EQ(ok.headers.get("Access-Control-Allow-Headers"), "Authorization");
  EXPECT_EQ(ok.headers.get("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(ok.headers.get("Access-Control-Max-Age"), "300");
  EXPECT_EQ(ok.headers.get("X-Frame-Options"), "") << "preflights end before the security headers";

  // A preflight asking for X-API-Key still gets 200 but no Access-Control-Allow-* header, so the
  // browser will not send the request.
  auto refused = preflight("X-API-Key");
  EXPECT_EQ(refused.status, 200);
  for (const auto& [name, value] : refused.headers.fields()) {
    EXPECT_FALSE(std::string_view(name).starts_with("Access-Control-Allow-")) << name;
  }

  // Another local origin, with PATCH and no requested headers; the allowed method is echoed back.
  auto patch = fetch(url("/api/v1/workloads"), {.method = "OPTIONS",
                                                .headers = {{"Origin", "http://localhost:3000"},
                                                            {"Access-Control-Request-Method", "PATCH"}}});
  EXPECT_EQ(patch.headers.get("Access-Control-Allow-Methods"), "PATCH");
}

TEST_F(Frame, PerAddressLimit) {
  start();
  for (int i = 0; i < 120; ++i) ASSERT_EQ(fetch(url("/health")).status, 200) << i;
  auto refused = fetch(url("/health"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.headers.get("Retry-After"), "60");
  EXPECT_EQ(refused.body, "Too Many Requests\n");
}

TEST_F(Frame, PortInUseIsFatal) {
  // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads back;
  // the listening socket then keeps the port busy for the binary.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);

  kit::BinaryProcess p({.args = {"-addr", "127.0.0.1:" + std::to_string(ntohs(sa.sin_port))}});
  ASSERT_FALSE(p.start());
  // A port already in use makes the binary exit 1 with a "[server] Fatal: " line.
  EXPECT_EQ(p.waitExit(10s), 1);
  EXPECT_NE(p.stderrText().find("[server] Fatal: "), std::string::npos) << p.stderrText();
  // Closed only after the binary has exited, so the port stays taken for its whole attempt.
  close(fd);
}

TEST_F(Frame, BadFlagsAndHelp) {
  kit::BinaryProcess bad({.args = {"-nope"}});
  ASSERT_FALSE(bad.start());
  // An unknown flag makes the binary exit 2 and print the usage text, including the -addr flag.
  EXPECT_EQ(bad.waitExit(10s), 2);
  EXPECT_NE(bad.stderrText().find("flag provided but not defined: -nope"), std::string::npos);
  EXPECT_NE(bad.stderrText().find("-addr string"), std::string::npos);

  kit::BinaryProcess help({.args = {"--help"}});
  ASSERT_FALSE(help.start());
  // --help exits 0, and the usage text goes to stderr.
  EXPECT_EQ(help.waitExit(10s), 0);
  EXPECT_NE(help.stderrText().find("HTTP listen address (default \":8090\")"), std::string::npos);
}

// A request whose body arrives over five seconds is still answered in full
// when SIGTERM comes during it, and the process then exits 0.
TEST_F(Frame, GracefulShutdownFinishesActiveRequest) {
  start();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port_);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const std::string body = R"({"content":"FROM alpine:3.19\nEXPOSE 8080\nCMD [\"sh\"]\n"})";
  std::string head = "POST /api/v1/convert/dockerfile HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer k1\r\n"
                     "Content-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_GT(write(fd, head.data(), head.size()), 0);
  std::thread dribble([&] {
    // The step body.size()/5+1 splits the body into at most five chunks one second apart; e.g. a
    // 60-byte body gives steps of 13 at offsets 0, 13, 26, 39 and 52.
    for (std::size_t i = 0; i < body.size(); i += body.size() / 5 + 1) {
      std::this_thread::sleep_for(1s);
      std::string part = body.substr(i, body.size() / 5 + 1);
      (void)!write(fd, part.data(), part.size());
    }
  });
  // SIGTERM arrives after the first chunk (sent at one second) and long before the last, so the
  // request is in progress during shutdown.
  std::this_thread::sleep_for(1500ms);
  proc_->signal(SIGTERM);
  // Joined before reading so that the whole body has been sent.
  dribble.join();

  std::string reply;
  char buf[4096];
  // A ten-second receive timeout ends the read loop even if the server keeps the connection open;
  // the loop stops on end of stream, timeout or error.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, n);
  close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find("\"success\":true"), std::string::npos) << reply;
  // After answering the request in progress, the process exits 0 and logs "[server] Stopped".
  EXPECT_EQ(proc_->waitExit(20s), 0);
  EXPECT_NE(proc_->stderrText().find("[server] Stopped"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::tests
