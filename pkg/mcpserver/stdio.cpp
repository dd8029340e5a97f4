// The standard-input road: one JSON-RPC message per line in, one reply per
// line out. Calls of tools that may wait are served on threads of their own
// (at most kMaxConcurrent at once), so a cancellation can overtake the call
// it names; everything else is served by the reading thread as it arrives.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "pkg/mcpserver/server.hpp"

namespace ostrel::mcpserver {
namespace {

constexpr std::size_t kMaxConcurrent = 64;

// Writes whole lines to one descriptor, one writer at a time; remembers the
// first failure.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write(std::string line) {
    line += '\n';
    std::lock_guard lock(mu_);
    std::string_view rest = line;
    while (!rest.empty() && !err_) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err_ = platform::Error(std::string("write stdout: ") + std::strerror(errno));
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  platform::Error error() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  int fd_;
  std::mutex mu_;
  platform::Error err_;
};

// Counts the messages being served; wait() returns when none is.
class Workers {
 public:
  void acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return running_ < kMaxConcurrent; });
    ++running_;
  }
  void release() {
    std::lock_guard lock(mu_);
    --running_;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
};

}  // namespace

platform::Error Server::RunStdio(const platform::Context& ctx, int in, int out) {
  Session session("", "");
  LineWriter writer(out);
  Workers workers;

  auto serve = [&](const platform::json::Value& msg, std::string_view line) {
    if (auto reply = handle(session, ctx, msg, line)) writer.write(std::move(*reply));
  };
  auto dispatch = [&](std::string line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    auto msg = platform::json::decodeBody(line);
    if (!msg) return writer.write(errorMessage(platform::json::Value(), kParseError, "Parse error"));
    if (msg->is_array()) {
      return writer.write(errorMessage(platform::json::Value(), kInvalidRequest, "Invalid Request: batches are not supported"));
    }
    if (!mayWait(*msg)) return serve(*msg, line);
    workers.acquire();
    std::thread([&, msg = std::move(*msg), line = std::move(line)] {
      serve(msg, line);
      workers.release();
    }).detach();
  };

  platform::Error readErr;
  std::string pending;
  bool overlong = false;  // discarding the rest of a line over kMaxBody
  char buf[64 * 1024];
  for (;;) {
    // Wait for input in short steps, so that the end of `ctx` ends the run
    // like the end of input does.
    pollfd pfd{in, POLLIN, 0};
    if (ctx.done()) break;
    if (int ready = ::poll(&pfd, 1, 200); ready == 0 || (ready < 0 && errno == EINTR)) continue;
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readErr = platform::Error(std::string("read stdin: ") + std::strerror(errno));
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (!overlong) {
        if (pending.size() + part.size() > kMaxBody) {
          overlong = true;
          pending.clear();
          pending.shrink_to_fit();
          writer.write(errorMessage(platform::json::Value(), kInvalidRequest, "Invalid Request: message too large"));
        } else {
          pending.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      if (!overlong) dispatch(std::exchange(pending, {}));
      overlong = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!overlong && !pending.empty()) dispatch(std::move(pending));
  // The end of input ends the calls still running.
  session.end();
  workers.wait();
  if (readErr) return readErr;
  return writer.error();
}

}  // namespace ostrel::mcpserver
