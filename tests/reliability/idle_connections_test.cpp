// Many idle keep-alive connections cost file descriptors and a little memory
// each, never a thread each: the server holds 10,000 of them while /health
// still answers at once.
#include <gtest/gtest.h>

#include <vector>

#include "tests/kit/fetch.hpp"
#include "tests/kit/raw_connection.hpp"
#include "tests/reliability/support.hpp"

namespace ostrel::tests::reliability {
namespace {

using namespace std::chrono_literals;

constexpr int kConnections = 10000;

TEST(IdleConnections, TenThousandHeldWhileHealthAnswers) {
  // The server starts under this process's limit as it is and must raise its
  // own; only then does this process raise its limit for the client side.
  RunningServer srv;
  startServer(srv);
  if (HasFatalFailure()) return;
  if (raiseOpenFileLimit() < kConnections + 512) GTEST_SKIP() << "the open-file hard limit is below " << kConnections;
  const pid_t pid = srv.process->pid();
  const auto before = procStatus(pid);
  ASSERT_TRUE(before);

  // Each connection makes one request as its own client, then stays open and idle.
  std::vector<kit::RawConnection> conns;
  conns.reserve(kConnections);
  int failed = 0;
  for (unsigned i = 0; i < kConnections && failed < 10; ++i) {
    auto c = kit::RawConnection::open(srv.port);
    ASSERT_TRUE(c) << "connection " << i << " refused";
    int status = 0;
    if (!c->send(getRequest("/health", clientAddress(i))) ||
        judgeReply(c->readUntil("}\n"), &status) != Reply::complete || status != 200) {
      ADD_FAILURE() << "connection " << i << " got no complete 200 reply (status " << status << ")";
      ++failed;
    }
    conns.push_back(std::move(*c));
  }
  ASSERT_EQ(failed, 0);

  EXPECT_GE(openFiles(pid), static_cast<std::size_t>(kConnections));
  auto health = kit::fetch("http://127.0.0.1:" + std::to_string(srv.port) + "/health", {.timeout = 2s});
  EXPECT_EQ(health.status, 200) << health.error;

  const auto held = procStatus(pid);
  ASSERT_TRUE(held);
  // A few I/O threads and the handler workers that a serial load needs.
  EXPECT_LT(held->threads, 64) << "threads grow with idle connections";
  const long perConnection = (held->rssKiB - before->rssKiB) * 1024 / kConnections;
  EXPECT_LT(perConnection, 64 * 1024) << "resident bytes per idle connection";
  RecordProperty("threads", static_cast<int>(held->threads));
  RecordProperty("rss_kib_idle", static_cast<int>(before->rssKiB));
  RecordProperty("rss_kib_10k_connections", static_cast<int>(held->rssKiB));

  // The connections are still usable: a second request on a spread of them.
  for (unsigned i = 0; i < kConnections; i += 500) {
    int status = 0;
    ASSERT_TRUE(conns[i].send(getRequest("/health", clientAddress(i))));
    EXPECT_EQ(judgeReply(conns[i].readUntil("}\n"), &status), Reply::complete) << "connection " << i;
    EXPECT_EQ(status, 200);
  }
}

}  // namespace
}  // namespace ostrel::tests::reliability
