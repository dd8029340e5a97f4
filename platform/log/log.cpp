/*
 * Implements the process log and the request log. Each line is assembled in one string (prefix,
 * cached date header, message, line break) and passed whole to an Output. The two current outputs
 * live in function-local atomic shared pointers, so they can be swapped while other threads log,
 * and a loaded pointer keeps its output alive for the line being written. Structured warnings
 * quote attribute texts that would not stand on their own, and escapeControls neutralises control
 * characters in client text.
 */
#include "platform/log/log.hpp"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#include <unistd.h>

#include "platform/log/batched_output.hpp"

namespace ostrel::platform::log {
namespace {

class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void write(std::string_view line) override {
    // The lock spans the whole partial-write loop, so the rest of a line is written before another
    // thread's line can start.
    std::lock_guard lock(mu_);
    while (!line.empty()) {
      const ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to report the failure
      }
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::mutex mu_;
};

class StreamOutput final : public Output {
 public:
  explicit StreamOutput(std::ostream& os) : os_(os) {}
  void write(std::string_view line) override {
    std::lock_guard lock(mu_);
    os_.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Flushing after each line sends it on at once instead of leaving it in the stream's buffer.
    os_.flush();
  }

 private:
  std::ostream& os_;
  std::mutex mu_;
};

std::atomic<std::shared_ptr<Output>>& processOutput() {
  static std::atomic<std::shared_ptr<Output>> out{fdOutput(STDERR_FILENO)};
  return out;
}

std::atomic<std::shared_ptr<Output>>& requestLogOutput() {
  static std::atomic<std::shared_ptr<Output>> out{batchedOutput(STDOUT_FILENO)};
  return out;
}

// Builds "<prefix><date header><message>\n" and hands it to `out` in one piece.
void emit(Output& out, std::string_view prefix, std::string_view message) {
  std::string line;
  // The 20 is the header; the final 1 is room for a line break that may be added.
  line.reserve(prefix.size() + 20 + message.size() + 1);
  line.append(prefix);
  appendHeader(line, std::chrono::system_clock::now());
  line.append(message);
  // The header makes the line non-empty, so back() is defined even for an empty message.
  if (line.back() != '\n') line += '\n';
  out.write(line);
}

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b == '=' || b == '"' || b == 0x7F) return true;
  }
  // Anything the quoting would escape (apart from the backslash) does not
  // stand on its own.
  std::string quoted = strfmt::quote(s);
  std::size_t backslashes = 0;
  for (char c : s) backslashes += c == '\\';
  // Quoting a text that could stand alone adds two quote marks and one byte per backslash. C:\dir
  // (6 bytes, one backslash) quotes to 9 and is written bare; any other growth means something
  // else was escaped.
  return quoted.size() != s.size() + 2 + backslashes;
}

}  // namespace

std::shared_ptr<Output> fdOutput(int fd) { return std::make_shared<FdOutput>(fd); }
std::shared_ptr<Output> streamOutput(std::ostream& os) { return std::make_shared<StreamOutput>(os); }

void setOutput(std::shared_ptr<Output> out) { processOutput().store(std::move(out)); }
std::shared_ptr<Output> output() { return processOutput().load(); }
void setRequestOutput(std::shared_ptr<Output> out) { requestLogOutput().store(std::move(out)); }
std::shared_ptr<Output> requestOutput() { return requestLogOutput().load(); }

void flush() {
  requestOutput()->flush();
  output()->flush();
}

void appendHeader(std::string& out, std::chrono::system_clock::time_point t) {
  // The text changes once a second: each thread keeps the last one it made.
  thread_local std::time_t cachedSecond = -1;
  // 21 bytes: the 20-character header plus strftime's terminating NUL, which the append below
  // leaves out.
  thread_local char cached[21];
  const std::time_t second = std::chrono::system_clock::to_time_t(t);
  if (second != cachedSecond) {
    std::tm tm{};
    localtime_r(&second, &tm);
    std::strftime(cached, sizeof cached, "%Y/%m/%d %H:%M:%S ", &tm);
    cachedSecond = second;
  }
  out.append(cached, 20);
}

Logger::Logger(std::string prefix, std::shared_ptr<Output> out) : prefix_(std::move(prefix)), out_(std::move(out)) {}

void Logger::print(std::string_view message) const {
  if (out_) {
    emit(*out_, prefix_, message);
  } else {
    emit(*output(), prefix_, message);
  }
}

void print(std::string_view message) { emit(*output(), {}, message); }

Attr::Attr(std::string_view k, std::string_view text)
    : key(k), value(needsQuoting(text) ? strfmt::quote(text) : std::string(text)) {}

void warn(std::string_view message, std::initializer_list<Attr> attrs) {
  std::string text = "WARN ";
  text.append(message);
  for (const Attr& a : attrs) {
    text += ' ';
    text.append(a.key);
    text += '=';
    text.append(a.value);
  }
  print(text);
}

void request(std::string_view message) { emit(*requestOutput(), {}, message); }

std::string escapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A C2 lead byte at the very end has no partner, so it falls through and is kept as it is.
    if (b == 0xC2 && i + 1 < text.size()) {
      // U+0080-U+009F are encoded as C2 80 - C2 9F.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += "\\u00";
        out += kHex[next >> 4];
        out += kHex[next & 0xF];
        ++i;
        continue;
      }
    }
    // Every other byte from 0x20 up, including all remaining non-ASCII bytes, is copied unchanged.
    if (b >= 0x20 && b != 0x7F) {
      out += static_cast<char>(b);
      continue;
    }
    switch (b) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Any other control, such as ESC (0x1b), becomes \x1b.
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
  }
  return out;
}

}  // namespace ostrel::platform::log
