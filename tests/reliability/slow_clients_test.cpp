// Clients that trickle their request or stop reading the reply: each is cut
// off by a time-out and never keeps a handler worker, so other clients are
// served meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <list>
#include <thread>

#include "tests/kit/fetch.hpp"
#include "tests/kit/raw_connection.hpp"
#include "tests/kit/test_server.hpp"
#include "tests/reliability/support.hpp"

namespace ostrel::tests::reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Headers arriving one byte a second never complete within the server's
// header time-out (10 s): every such connection is closed, while /health
// answers other clients throughout.
TEST(SlowClients, HeaderTricklersAreCutOffAtTheHeaderTimeout) {
  constexpr int kTricklers = 100;
  constexpr auto kGiveUp = 25s;  // well past the header time-out
  RunningServer srv;
  startServer(srv);
  if (HasFatalFailure()) return;

  std::list<kit::RawConnection> open;
  for (int i = 0; i < kTricklers; ++i) {
    auto c = kit::RawConnection::open(srv.port);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    open.push_back(std::move(*c));
  }
  const auto start = Clock::now();
  const std::string endless = "X-Trickle: " + std::string(64, 'a');
  std::size_t sent = 0;
  while (!open.empty() && Clock::now() - start < kGiveUp) {
    std::this_thread::sleep_for(1s);
    const char next = endless[sent++ % endless.size()];
    for (auto it = open.begin(); it != open.end();) {
      it->send(std::string_view(&next, 1), 100ms);
      it->readUntil("\r\n\r\n", 0ms);
      it = it->peerClosed() ? open.erase(it) : std::next(it);
    }
    auto health = kit::fetch("http://127.0.0.1:" + std::to_string(srv.port) + "/health", {.timeout = 2s});
    EXPECT_EQ(health.status, 200) << "after " << sent << " s: " << health.error;
  }
  EXPECT_TRUE(open.empty()) << open.size() << " trickling connections still open after " << sent << " s";
  EXPECT_LT(Clock::now() - start, 20s);
  const auto status = procStatus(srv.process->pid());
  ASSERT_TRUE(status);
  EXPECT_LT(status->threads, 64);
}

// Bodies arriving a byte at a time to a blocking route are read by the I/O
// threads: more tricklers than the server has workers hold no worker thread,
// while /health and the same blocking route answer other clients at once.
TEST(SlowClients, BodyTricklersHoldNoWorker) {
  constexpr int kTricklers = 600;  // more than the 512 workers
  if (raiseOpenFileLimit() < kTricklers + 256) GTEST_SKIP() << "the open-file hard limit is below " << kTricklers;
  RunningServer srv;
  startServer(srv, {{"JORV_API_KEYS", "k1"}});
  if (HasFatalFailure()) return;
  const std::string url = "http://127.0.0.1:" + std::to_string(srv.port);
  const std::string body = "{\"manifest\":{}" + std::string(4096, ' ') + "}";
  auto validate = [&](unsigned client) {
    return kit::fetch(url + "/api/v1/validate/manifest",
                      {.method = "POST",
                       .headers = {{"X-API-Key", "k1"}, {"X-Real-IP", clientAddress(client)}, {"Content-Type", "application/json"}},
                       .body = body,
                       .timeout = 2s});
  };
  ASSERT_EQ(validate(1).status, 200);
  const auto before = procStatus(srv.process->pid());
  ASSERT_TRUE(before);

  std::list<kit::RawConnection> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    auto c = kit::RawConnection::open(srv.port);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send("POST /api/v1/validate/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: k1\r\nX-Real-IP: " +
                        clientAddress(1000 + i) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 16)));
    tricklers.push_back(std::move(*c));
  }
  for (int round = 0; round < 4; ++round) {
    std::this_thread::sleep_for(500ms);
    for (auto& c : tricklers) c.send(" ", 100ms);
    auto health = kit::fetch(url + "/health", {.timeout = 2s});
    EXPECT_EQ(health.status, 200) << "round " << round << ": " << health.error;
    auto validated = validate(2 + round);
    EXPECT_EQ(validated.status, 200) << "round " << round << ": " << validated.error;
  }
  const auto during = procStatus(srv.process->pid());
  ASSERT_TRUE(during);
  EXPECT_LE(during->threads, before->threads + 8) << "tricklers hold worker threads";
  for (auto& c : tricklers) EXPECT_EQ(c.readUntil("\r\n", 0ms), "") << "a trickler was answered before its body was in";
}

// A reader that stops reading a long streamed reply: the handler's write fails
// after the server's stall time-out, so the handler returns and its worker
// (the only one here) serves the next request.
TEST(SlowClients, StalledReaderReleasesItsWorker) {
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kCap = std::size_t{512} << 20;  // far beyond what socket buffers hold
  std::promise<std::size_t> streamed;
  auto handler = [&streamed, chunk = std::string(kChunk, 'x')](platform::http::ResponseWriter& w,
                                                                platform::http::Request& r) {
    if (r.path != "/stream") {
      w.write("pong");
      return;
    }
    std::size_t sent = 0;
    while (sent < kCap && w.write(chunk)) {
      w.flush();
      sent += chunk.size();
    }
    streamed.set_value(sent);
  };
  kit::TestServer srv(platform::http::ServerOptions{
      .handler = handler, .maxWorkers = 1, .ioStallTimeout = std::chrono::seconds(1)});

  auto reader = kit::RawConnection::open(srv.port());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->send("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto done = streamed.get_future();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the handler is still writing to a stalled reader";
  EXPECT_LT(done.get(), kCap);

  auto next = kit::fetch(srv.url() + "/ping", {.timeout = 5s});
  EXPECT_EQ(next.status, 200) << next.error;
  EXPECT_EQ(next.body, "pong");
}

}  // namespace
}  // namespace ostrel::tests::reliability
