/*
 * Exercises batchedOutput end to end. Many threads write through a small buffer to a file, a
 * caller is held back by a blocked pipe, and lines must reach the file after flush and after
 * destruction. Results are read back only once the output has been flushed or destroyed.
 */
#include "platform/log/batched_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::platform::log {
namespace {

using namespace std::chrono_literals;

// A temporary file to write lines to and read them back from.
class TempFile {
 public:
  TempFile() : file_(std::tmpfile()) {}
  ~TempFile() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::vector<std::string> lines() const {
    std::string all;
    char buf[65536];
    // pread reads from an explicit offset and leaves the descriptor's file position untouched, and
    // that position is where the output writes.
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd(), buf, sizeof buf, at);
      if (n <= 0) break;
      all.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    std::vector<std::string> out;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::FILE* file_;
};

TEST(BatchedOutput, LinesFromManyThreadsArriveWholeAndInOrder) {
  TempFile file;
  // Eight threads each send 500 lines of over 700 bytes, so the 8192-byte buffer holds about
  // eleven lines and writers often wait for room.
  constexpr int kThreads = 8, kLines = 500;
  const std::string payload(700, 'x');
  {
    // A small buffer, so callers also take the waiting path.
    auto out = batchedOutput(file.fd(), 8192);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) out->write(std::to_string(t) + " " + std::to_string(i) + " " + payload + "\n");
      });
    }
    for (auto& th : threads) th.join();
  }
  // The scope has already closed here: destroying the output joined its thread after that thread
  // wrote everything pending.
  std::vector<int> next(kThreads, 0);
  std::size_t count = 0;
  for (const std::string& line : file.lines()) {
    int t = -1, i = -1;
    char rest[1024] = {};
    // The payload has no blanks, so %1023s reads it whole into rest; a cut or merged line fails
    // here or in the comparisons below.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %1023s", &t, &i, rest), 3) << line.substr(0, 80);
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 80);
    EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
    EXPECT_EQ(rest, payload) << "line cut or interleaved";
    ++count;
  }
  EXPECT_EQ(count, std::size_t{kThreads} * kLines);
}

TEST(BatchedOutput, FullBufferMakesCallersWaitInsteadOfDropping) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
  // Lines are 100 bytes, so the 1024-byte buffer holds about ten and the 4096-byte pipe about
  // forty, far below 2000.
  constexpr int kLines = 2000;  // far more than the pipe and the buffer hold
  const std::string line = std::string(99, 'y') + "\n";
  std::atomic<int> written{0};
  {
    auto out = batchedOutput(pipeFds[1], 1024);
    std::thread caller([&] {
      for (int i = 0; i < kLines; ++i) {
        out->write(line);
        ++written;
      }
    });
    // Nobody reads the pipe yet: the writer thread blocks, the buffer fills
    // and the caller has to wait.
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(written.load(), kLines) << "lines were accepted beyond what the buffer holds";

    std::string received;
    char buf[4096];
    // Draining the pipe unblocks the writer thread, which frees room in the buffer; this continues
    // until all 200,000 bytes have arrived in order.
    while (received.size() < line.size() * kLines) {
      const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      received.append(buf, static_cast<std::size_t>(n));
    }
    caller.join();
    std::string expected;
    for (int i = 0; i < kLines; ++i) expected += line;
    EXPECT_EQ(received, expected);
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(BatchedOutput, FlushAndShutdownWriteEverything) {
  TempFile file;
  auto out = batchedOutput(file.fd());
  auto saved = requestOutput();
  setRequestOutput(out);
  for (int i = 0; i < 100; ++i) request("flushed");
  flush();  // what the process does before std::_Exit
  EXPECT_EQ(file.lines().size(), 100u);
  // Restoring the saved request output first leaves `out` as the only owner, so the reset below
  // destroys it.
  setRequestOutput(saved);

  for (int i = 0; i < 100; ++i) out->write("at shutdown\n");
  out.reset();  // the last owner: destroying it writes what is left
  EXPECT_EQ(file.lines().size(), 200u);
}

}  // namespace
}  // namespace ostrel::platform::log
