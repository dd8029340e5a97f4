/*
 * Tests for the kit's own helpers. They cover the recording server's routing, recording, delays,
 * drops and large bodies, and a raw socket exchange. They also cover child processes with a clean
 * environment and a temporary home, and temporary directories that vanish with their content. Each
 * test builds its own server or process, so the tests share no state.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/recording_server.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests::kit {
namespace {

using namespace std::chrono_literals;

TEST(RecordingServer, RecordsRequestsAndAnswersFromCannedReplies) {
  RecordingServer srv;
  srv.replyJson("POST", "/api/v1/items", 201, R"({"id":"a1"})");
  // An empty method registers an any-method reply. The GET reply on the next line still wins for
  // GET, because serve prefers a method match over the fallback whatever the order of
  // registration.
  srv.reply("", "/any", {.status = 202, .body = "any"});
  srv.reply("GET", "/any", {.status = 200, .headers = {{"X-Multi", "1"}, {"X-Multi", "2"}}, .body = "get"});

  // The POST target carries a query string, so the test can check that routing uses only the path
  // while the record keeps target, path and query apart.
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"POST", "/api/v1/items?x=1", 201, R"({"id":"a1"})"},
      {"GET", "/any", 200, "get"},     // method-specific wins
      {"DELETE", "/any", 202, "any"},  // any-method fallback
      {"GET", "/missing", 404, ""},
  };
  for (const auto& c : cases) {
    // Every request, including GET and DELETE, sends the X-Test header and a body, so the first
    // recorded request can be checked for both.
    auto r = fetch(srv.url() + c.target, {.method = c.method, .headers = {{"X-Test", "yes"}}, .body = "payload"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }

  auto reqs = srv.requests();
  // Four requests, because the 404 for "/missing" is recorded as well.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/v1/items?x=1");
  EXPECT_EQ(reqs[0].path, "/api/v1/items");
  EXPECT_EQ(reqs[0].query, "x=1");
  EXPECT_EQ(reqs[0].body, "payload");
  // The lower-case lookup expects header names to match regardless of case.
  EXPECT_EQ(reqs[0].headers.get("x-test"), "yes");
  // The GET and the DELETE both went to "/any".
  EXPECT_EQ(srv.requestsTo("/any").size(), 2u);

  auto multi = fetch(srv.url() + "/any");
  // Both values of the repeated header arrive, in the order they were given.
  EXPECT_EQ(multi.headers.values("x-multi"), (std::vector<std::string_view>{"1", "2"}));
}

TEST(RecordingServer, PatternSegmentsMatchOneSegmentAndExactPathsWin) {
  RecordingServer srv;
  // The pattern is registered first, yet the exact route below must still answer for "a1".
  srv.reply("GET", "/v1/items/{id}/status", {.body = "pattern"});
  srv.reply("GET", "/v1/items/a1/status", {.body = "exact"});
  // The 404 cases cover an empty segment, two segments in place of one, a missing last segment and
  // an extra trailing segment.
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/v1/items/b2/status", 200, "pattern"},
      {"/v1/items/a1/status", 200, "exact"},
      {"/v1/items//status", 404, ""},
      {"/v1/items/b2/c3/status", 404, ""},
      {"/v1/items/b2", 404, ""},
      {"/v1/items/b2/status/more", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = fetch(srv.url() + c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST(RecordingServer, DelayCloseAndHugeBody) {
  RecordingServer srv;
  srv.reply("GET", "/slow", {.body = "late", .delay = 300ms});
  srv.reply("GET", "/drop", {.closeWithoutAnswer = true});
  srv.reply("GET", "/huge", {.hugeBodyBytes = 3 * 1024 * 1024});

  auto start = std::chrono::steady_clock::now();
  auto slow = fetch(srv.url() + "/slow");
  // The reply cannot arrive before its 300 ms delay has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(slow.body, "late");

  // A 50 ms client timeout is shorter than the 300 ms delay, so this fetch fails.
  auto timedOut = fetch(srv.url() + "/slow", {.timeout = 50ms});
  EXPECT_FALSE(timedOut.ok());

  auto dropped = fetch(srv.url() + "/drop");
  EXPECT_FALSE(dropped.ok());
  // Status 0 means that no response was received at all.
  EXPECT_EQ(dropped.status, 0);

  auto huge = fetch(srv.url() + "/huge");
  ASSERT_TRUE(huge.ok()) << huge.error;
  // 3 MiB are written in 64 KiB blocks and must arrive complete.
  EXPECT_EQ(huge.body.size(), 3u * 1024 * 1024);
  // Four requests: /slow twice, /drop and /huge. The timed-out request counts because serve
  // records it before waiting out the delay.
  EXPECT_TRUE(srv.waitForCount(4, 1s));
}

TEST(RecordingServer, CustomHandlerSeesTheRecordedBody) {
  RecordingServer srv;
  srv.handle("POST", "/echo", [](platform::http::ResponseWriter& w, platform::http::Request& r) {
    // This read works even though serve already consumed the body, because serve puts the recorded
    // text back as the request body.
    w.write(r.readBody(1024).data);
  });
  auto r = fetch(srv.url() + "/echo", {.method = "POST", .body = "ping"});
  EXPECT_EQ(r.body, "ping");
  EXPECT_EQ(srv.requests().at(0).body, "ping");
}

TEST(RawExchange, ReturnsEverythingUntilClose) {
  RecordingServer srv;
  srv.reply("GET", "/x", {.body = "hi"});
  // "Connection: close" makes the server close after replying, which is what ends rawExchange's
  // read.
  std::string back = rawExchange(srv.port(), "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(back.starts_with("HTTP/1.1 200 OK\r\n")) << back;
  // The body "hi" follows the blank line that ends the headers.
  EXPECT_TRUE(back.ends_with("\r\n\r\nhi")) << back;
  // The port from freePort is expected to have no listener, giving an empty result.
  EXPECT_EQ(rawExchange(freePort(), "x"), "");
}

TEST(BinaryProcess, CleanEnvironmentTemporaryHomeAndExitStatus) {
  std::filesystem::path home;
  {
    // The script prints its sorted environment and its working directory, writes to stderr and
    // exits with 3, which covers each check below.
    BinaryProcess p({.args = {"-c", "env | sort; pwd; echo oops >&2; exit 3"}, .env = {{"EXTRA", "1"}}, .binary = "/bin/sh"});
    // start returns an error value that is false when the start succeeded.
    ASSERT_FALSE(p.start());
    EXPECT_EQ(p.waitExit(5s), 3);
    home = p.dir();
    std::string out = p.stdoutText();
    EXPECT_NE(out.find("EXTRA=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HOME=" + home.string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("TMPDIR=" + home.string() + "\n"), std::string::npos) << out;
    // OSTREL_BINARY_DIR is set for the test run itself, so finding it here would mean the parent's
    // environment was passed on.
    EXPECT_EQ(out.find("OSTREL_BINARY_DIR"), std::string::npos) << "the test's environment leaked: " << out;
    // The output of pwd on a line of its own shows that the child ran inside its temporary home.
    EXPECT_NE(out.find("\n" + home.string() + "\n"), std::string::npos) << out;
    EXPECT_EQ(p.stderrText(), "oops\n");
  }
  // The home directory is removed when the process object goes out of scope.
  EXPECT_FALSE(std::filesystem::exists(home));
}

TEST(BinaryProcess, SignalsStdinAndWaiting) {
  BinaryProcess sleeper({.args = {"-c", "sleep 30"}, .binary = "/bin/sh"});
  ASSERT_FALSE(sleeper.start());
  // nullopt means the process was still running when the wait ran out.
  EXPECT_EQ(sleeper.waitExit(100ms), std::nullopt);
  sleeper.signal(SIGTERM);
  // An exit caused by a signal is reported as 128 plus the signal number.
  EXPECT_EQ(sleeper.waitExit(5s), 128 + SIGTERM);

  BinaryProcess cat({.binary = "/bin/cat", .pipeStdin = true});
  ASSERT_FALSE(cat.start());
  EXPECT_TRUE(cat.writeStdin("hello\n"));
  EXPECT_TRUE(cat.waitForStdout("hello", 5s));
  // Closing stdin gives cat end of input, so it exits with 0.
  cat.closeStdin();
  EXPECT_EQ(cat.waitExit(5s), 0);

  BinaryProcess quits({.args = {"-c", "exit 0"}, .binary = "/bin/sh"});
  ASSERT_FALSE(quits.start());
  // The shell exits without listening, so waitForPort fails with a message that says the process
  // exited.
  platform::Error err = quits.waitForPort(freePort(), 5s);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("exited"), std::string::npos) << err.message();
}

TEST(TempDir, PrivateFreshAndRemovedWithItsContent) {
  std::filesystem::path kept;
  {
    // Two directories with the same prefix still get distinct paths.
    TempDir a("kit-test"), b("kit-test");
    kept = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(a.path().is_absolute());
    // Only the owner may read, write or enter the new directory.
    EXPECT_EQ(std::filesystem::status(a.path()).permissions(), std::filesystem::perms::owner_all);
    // write creates the missing "sub" directory, keeps the embedded NUL byte and returns the full
    // path.
    EXPECT_EQ(a.write("sub/x.txt", std::string("a\0b", 3)), a / "sub/x.txt");
    a.write("y.txt", "y");
    EXPECT_EQ(a.read("sub/x.txt"), std::string("a\0b", 3));
    // A missing file reads as an empty string.
    EXPECT_EQ(a.read("absent"), "");
    // Only top-level entries are listed, sorted by name.
    EXPECT_EQ(a.names(), (std::vector<std::string>{"sub", "y.txt"}));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace ostrel::tests::kit
