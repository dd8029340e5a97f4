// SIGTERM in the middle of a steady load: every request the server took gets
// its whole reply (one of them still receiving its body when the signal
// comes) and its request log line, and the process exits 0 within the
// shutdown deadline.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/kit/raw_connection.hpp"
#include "tests/reliability/support.hpp"

namespace ostrel::tests::reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Tally {
  int complete = 0;         // whole 200 replies
  int afterSignal = 0;      // of those, sent after SIGTERM
  int notTaken = 0;         // connection closed before any reply byte
  int incomplete = 0;       // a reply cut short
  std::vector<int> others;  // whole replies with another status
};

TEST(Shutdown, SigtermUnderLoadAnswersEveryTakenRequest) {
  constexpr unsigned kClients = 8;
  RunningServer srv;
  startServer(srv, {{"JORV_API_KEYS", "k1"}});
  if (HasFatalFailure()) return;

  // A request whose body is still arriving when the signal comes: its handler
  // is running, so the shutdown must wait for it.
  const std::string body = "{\"manifest\":{}" + std::string(4096, ' ') + "}";
  auto upload = kit::RawConnection::open(srv.port);
  ASSERT_TRUE(upload);
  ASSERT_TRUE(upload->send("POST /api/v1/validate/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: k1\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2)));

  std::atomic<bool> signalled{false};
  std::mutex mu;
  Tally total;
  // Each client sends requests one after another on a keep-alive connection,
  // each as a new client address, reconnecting when the server closes it,
  // until a connection is refused or 5 s after the signal.
  auto client = [&](unsigned id) {
    Tally mine;
    unsigned n = id << 16;
    const auto hardStop = Clock::now() + 20s;
    std::optional<Clock::time_point> stopAt;
    std::optional<kit::RawConnection> c;
    while (Clock::now() < (stopAt ? *stopAt : hardStop)) {
      const bool after = signalled.load();
      if (after && !stopAt) stopAt = Clock::now() + 5s;
      if (!c) {
        c = kit::RawConnection::open(srv.port);
        if (!c) {
          if (after) break;  // the listener is closed: the load is over
          continue;
        }
      }
      c->send(getRequest("/health", clientAddress(n++)), 2s);
      int status = 0;
      switch (judgeReply(c->readUntil("}\n", 5s), &status)) {
        case Reply::complete:
          if (status == 200) {
            ++mine.complete;
            mine.afterSignal += after;
          } else {
            mine.others.push_back(status);
          }
          break;
        case Reply::none:
          ++mine.notTaken;
          break;
        case Reply::incomplete:
          ++mine.incomplete;
          break;
      }
      if (c->peerClosed() || status == 0) c.reset();
    }
    std::lock_guard lock(mu);
    total.complete += mine.complete;
    total.afterSignal += mine.afterSignal;
    total.notTaken += mine.notTaken;
    total.incomplete += mine.incomplete;
    total.others.insert(total.others.end(), mine.others.begin(), mine.others.end());
  };

  std::vector<std::thread> clients;
  for (unsigned i = 0; i < kClients; ++i) clients.emplace_back(client, i);
  std::this_thread::sleep_for(1s);
  signalled = true;
  srv.process->signal(SIGTERM);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(upload->send(body.substr(body.size() / 2)));
  int uploadStatus = 0;
  EXPECT_EQ(judgeReply(upload->readToClose(10s), &uploadStatus), Reply::complete) << "the upload's reply";
  EXPECT_NE(uploadStatus, 0);
  const auto exitStatus = srv.process->waitExit(20s);  // 15 s shutdown deadline and a margin
  for (auto& t : clients) t.join();

  EXPECT_EQ(exitStatus, 0) << srv.process->stderrText();
  EXPECT_GT(total.complete, 100) << "the load did not run";
  EXPECT_EQ(total.incomplete, 0) << "replies cut short";
  EXPECT_TRUE(total.others.empty()) << "first other status: " << (total.others.empty() ? 0 : total.others[0]);
  // Only a request racing the close of its idle connection goes unanswered: at
  // most one per connection the server closed.
  EXPECT_LE(total.notTaken, static_cast<int>(2 * kClients));
  EXPECT_TRUE(srv.process->stderrText().find("[server] Stopped") != std::string::npos) << srv.process->stderrText();

  // The request log reached standard output before the exit: a line for
  // every whole reply and one for the upload.
  const std::string requestLog = srv.process->stdoutText();
  int logged = 0;
  for (std::size_t at = 0; (at = requestLog.find("/health HTTP/1.1\" from ", at)) != std::string::npos; ++at) {
    const std::size_t end = requestLog.find('\n', at);
    logged += requestLog.substr(at, end - at).find(" - 200 ") != std::string::npos;
  }
  EXPECT_GE(logged, total.complete);
  EXPECT_NE(requestLog.find("\"POST http://127.0.0.1/api/v1/validate/manifest HTTP/1.1\""), std::string::npos);
}

}  // namespace
}  // namespace ostrel::tests::reliability
