/*
 * Exercises run() against real programs such as true, sh, cat, printf, sleep and yes, and checks
 * each Outcome field and the exact error texts. Table-driven cases cover normal exits, signals,
 * start failures, and the working directory and environment options. Further tests cover the
 * output caps, killing the whole group at a deadline, past an output cap or on cancellation, and
 * feeding input while both outputs drain. The last test runs 64 children from eight threads, then
 * counts this process's descriptors and expects no child left to reap at all.
 */
#include "platform/proc/proc.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace ostrel::platform::proc {
namespace {

using namespace std::chrono_literals;

// Open descriptors of this process; with `inheritable`, only those a child
// inherits (no close-on-exec flag), the standard three included.
std::size_t openDescriptors(bool inheritable = false) {
  // Names are collected first and fcntl runs only after the loop: the directory stream's own
  // descriptor appears in the listing, and once the iterator is gone fcntl fails on it (flags <
  // 0), so it is not counted.
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.push_back(std::stoi(e.path().filename().string()));
  }
  std::size_t n = 0;
  for (int fd : fds) {
    const int flags = ::fcntl(fd, F_GETFD);
    // With inheritable false every open descriptor counts; with true only those lacking
    // FD_CLOEXEC.
    if (flags >= 0 && (!inheritable || (flags & FD_CLOEXEC) == 0)) ++n;
  }
  return n;
}

TEST(Run, Outcomes) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    Options options;
    int exitCode, signal;
    std::string out, err, error;
  } cases[] = {
      {"success", {"true"}, {}, 0, 0, "", "", ""},
      {"failure", {"false"}, {}, 1, 0, "", "", "exit status 1"},
      {"both streams", {"sh", "-c", "echo out; echo err >&2; exit 3"}, {}, 3, 0, "out\n", "err\n", "exit status 3"},
      {"arguments are not re-split", {"printf", "%s|", "a b", "$HOME", ";true"}, {}, 0, 0, "a b|$HOME|;true|", "", ""},
      {"stdin is empty", {"cat"}, {}, 0, 0, "", "", ""},
      {"signal", {"sh", "-c", "kill -TERM $$"}, {}, -1, SIGTERM, "", "", "signal: terminated"},
      {"directory and environment",
       {"sh", "-c", "pwd; echo \"$FOO\"; echo \"${HOME-unset}\""},
       {.dir = "/", .env = std::vector<std::string>{"FOO=bar", "PATH=/usr/bin:/bin"}, .outLimit = 100, .errLimit = 100, .input = {}},
       0, 0, "/\nbar\nunset\n", "", ""},
  };
  for (const auto& c : cases) {
    // Context::background() has no deadline, so each run lasts only as long as its child.
    auto r = run(Context::background(), c.argv, c.options);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->exitCode, c.exitCode) << c.name;
    EXPECT_EQ(r->signal, c.signal) << c.name;
    EXPECT_EQ(r->out, c.out) << c.name;
    EXPECT_EQ(r->err, c.err) << c.name;
    EXPECT_EQ(r->error().message(), c.error) << c.name;
    // Nothing comes near a cap: the defaults are 4 MiB and 1 MiB, and the directory case prints 12
    // bytes ("/\n" 2 + "bar\n" 4 + "unset\n" 6) against its cap of 100.
    EXPECT_FALSE(r->timedOut || r->canceled || r->outTruncated || r->errTruncated) << c.name;
  }
}

TEST(Run, StartFailures) {
  // Cancelled before run() is called, so run() must refuse to start a child and report "context
  // canceled".
  auto done = Context::background().withCancel();
  done.cancel();
  const struct {
    const char* name;
    Context ctx;
    std::vector<std::string> argv;
    Options options;
    std::string error;
  } cases[] = {
      {"no command", Context::background(), {}, {}, "exec: no command"},
      {"not on PATH", Context::background(), {"no-such-program-4711"}, {},
       "exec: \"no-such-program-4711\": executable file not found in $PATH"},
      {"missing path", Context::background(), {"/nonexistent/prog"}, {},
       "fork/exec /nonexistent/prog: no such file or directory"},
      {"not executable", Context::background(), {"/dev/null"}, {}, "fork/exec /dev/null: permission denied"},
      {"missing directory", Context::background(), {"true"}, {.dir = "/nonexistent", .env = {}, .outLimit = 0, .errLimit = 0, .input = {}},
       "chdir /nonexistent: no such file or directory"},
      {"context already done", done, {"true"}, {}, "context canceled"},
  };
  for (const auto& c : cases) {
    // Each case fails before a child runs, so the Result holds an error instead of an Outcome.
    auto r = run(c.ctx, c.argv, c.options);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(Run, OutputCapsKeepTheStartAndDrainTheRest) {
  // Only 10 of the 300000 bytes of output and none of the 5000 bytes of error output are kept, yet
  // both streams must be read to the end. Without that, the writer would block on a full pipe and
  // never exit, and with no deadline the test would hang. Exit code 0 shows that the rest was
  // drained.
  auto r = run(Context::background(), {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 5000 /dev/zero >&2"},
               {.dir = {}, .env = {}, .outLimit = 10, .errLimit = 0, .input = {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "aaaaaaaaaa");
  EXPECT_TRUE(r->outTruncated);
  EXPECT_EQ(r->err, "");
  EXPECT_TRUE(r->errTruncated);
  EXPECT_EQ(r->exitCode, 0);
}

TEST(Run, OutputPastItsCapCanEndTheGroup) {
  // Without the kill, the endless writer would run into the deadline.
  auto r = run(Context::background().withTimeout(60s), {"sh", "-c", "yes flood & yes flood"},
               {.outLimit = 1 << 16, .killPastOutLimit = true});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timedOut);
  EXPECT_TRUE(r->outTruncated);
  // Exactly 1 << 16 bytes: capture stops at the cap even though the kill comes later.
  EXPECT_EQ(r->out.size(), std::size_t{1} << 16);
  EXPECT_EQ(r->signal, SIGKILL);
}

TEST(Run, DeadlineKillsTheWholeGroup) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      // The background sleep keeps the output pipe open: only a group kill ends it.
      {"a member holds the output open", "echo started; sleep 30 & sleep 30"},
      // Both outputs closed: only waiting on the process is left to end.
      {"the child closed its outputs", "echo started; exec >&- 2>&-; sleep 30"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // The 200 ms deadline fires long before either sleep 30 ends; the 10 s bound below shows run()
    // did not wait for them.
    auto r = run(Context::background().withTimeout(200ms), {"sh", "-c", c.script});
    ASSERT_TRUE(r) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
    EXPECT_TRUE(r->timedOut) << c.name;
    EXPECT_EQ(r->signal, SIGKILL) << c.name;
    // Output written before the kill is kept in the Outcome.
    EXPECT_EQ(r->out, "started\n") << c.name;
    EXPECT_EQ(r->error().message(), "signal: killed") << c.name;
    EXPECT_TRUE(r->error().is(kDeadlineExceeded)) << c.name;
  }
}

TEST(Run, InputIsFedWhileBothOutputsDrain) {
  // 1 MiB each way: cat's output fills its pipe long before the input is all
  // written, so feeding and draining must take turns.
  std::string big(1 << 20, '\0');
  // 131 and the prime 251 share no factor, so the bytes run through every value 0 to 250, zeros
  // included, before repeating: i = 2 gives 262 % 251 = 11. A lost, reordered or truncated byte
  // therefore shows up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string input;
    std::string out, err;
  } cases[] = {
      {"1 MiB through cat", {"cat"}, big, big, ""},
      {"both outputs while reading", {"sh", "-c", "tee /dev/stderr"}, big, big, big},
      {"empty input is an immediate end", {"cat"}, "", "", ""},
      // The child's exit status tells; the feeding's broken pipe is no error.
      {"child that stops reading", {"head", "-c", "3"}, big, big.substr(0, 3), ""},
      {"child that never reads and exits", {"true"}, big, "", ""},
  };
  for (const auto& c : cases) {
    auto r = run(Context::background().withTimeout(60s), c.argv,
                 {.dir = {}, .env = {}, .outLimit = 2 << 20, .errLimit = 2 << 20, .input = c.input});
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    // Exit 0 also for head -c 3 and true, which stop reading while input is still left to write.
    EXPECT_EQ(r->exitCode, 0) << c.name << ": " << r->error().message();
    EXPECT_FALSE(r->timedOut) << c.name;
    // Compared with == so that a failure prints only the sizes, not a megabyte of bytes.
    EXPECT_TRUE(r->out == c.out) << c.name << ": " << r->out.size() << " bytes out";
    EXPECT_TRUE(r->err == c.err) << c.name << ": " << r->err.size() << " bytes err";
  }
  // No SIGPIPE is left pending for this thread by the runs above.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Run, ChildThatNeverReadsDiesAtTheDeadline) {
  const std::string big(1 << 20, 'x');
  // sleep never reads, and 1 MiB is more than a pipe buffer holds, so feeding blocks until the 200
  // ms deadline kills the group.
  auto r = run(Context::background().withTimeout(200ms), {"sleep", "30"},
               {.dir = {}, .env = {}, .outLimit = 100, .errLimit = 100, .input = big});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_TRUE(r->error().is(kDeadlineExceeded));
}

TEST(Run, CancellationKills) {
  auto ctx = Context::background().withCancel();
  // The copy captured by the lambda cancels the same context that run() waits on; after 100 ms it
  // ends the sleep well before its 30 s.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  auto r = run(ctx, {"sleep", "30"});
  canceller.join();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->canceled);
  // No deadline was set, so only canceled may be true.
  EXPECT_FALSE(r->timedOut);
  EXPECT_TRUE(r->error().is(kCanceled));
}

TEST(Run, ManyThreadsNoLeaksNoZombies) {
  const std::size_t before = openDescriptors();
  // What a child should see: what it inherits anyway, plus the directory ls opens.
  const std::string childFds = std::to_string(openDescriptors(true) + 1);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &good, &childFds] {
      for (int i = 0; i < 8; ++i) {
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        // No pipe of a concurrent run leaks into this child.
        auto r = run(Context::background().withTimeout(20s), {"sh", "-c", "echo \"$0\"; ls /proc/self/fd | wc -l", word});
        // Eight threads increment the counter at once, hence the atomic.
        if (r && r->exitCode == 0 && r->out == word + "\n" + childFds + "\n") ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 8 * 8);
  // An equal count shows that every pipe opened by the 64 runs was closed.
  EXPECT_EQ(openDescriptors(), before);
  errno = 0;
  // waitpid(-1, ..., WNOHANG) fails with ECHILD only when this process has no child at all, so
  // every run reaped its child.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace ostrel::platform::proc
