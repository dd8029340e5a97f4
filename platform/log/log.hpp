// The process log and the request log.
//
// Every line begins with the local date and time, "2026/12/14 13:57:28 ", and
// ends with one line break (added when the message has none). Lines are
// written whole, never interleaved with another thread's.
//
//   log::printf("[server] Listening on {}", addr);        // process log (standard error)
//   log::print("WARN: secret provider init failed");
//   log::Logger ai("[ai-compliance] ");                    // "[ai-compliance] 2026/12/14 13:57:28 text"
//   log::warn("TessaryLedger API error", {{"method", "GET"}, {"status", 404}});
//   log::request(line);                                    // request log (standard output)
//
// Formats use fmt's "{}" syntax; platform::Error prints as its message
// (platform/strfmt).
#pragma once

#include <chrono>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::platform::log {

// A destination for log lines. write() receives one complete line, final
// line break included, and writes it in one piece. Called from many threads.
// flush() returns once the lines written before it have left the process.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::string_view line) = 0;
  virtual void flush() {}
};

// Writes each line to the file descriptor with one write(2) (finishing a
// partial write before the next line starts). The descriptor is not closed.
std::shared_ptr<Output> fdOutput(int fd);
// Appends each line to `os` and flushes it, under a lock. `os` must outlive
// the output.
std::shared_ptr<Output> streamOutput(std::ostream& os);

// The process log output (standard error, one write per line, until set)
// and the request log output (standard output through a batchedOutput, until
// set). Setting is safe at any time.
void setOutput(std::shared_ptr<Output> out);
std::shared_ptr<Output> output();
void setRequestOutput(std::shared_ptr<Output> out);
std::shared_ptr<Output> requestOutput();
// Flushes the request log and the process log outputs; call it before
// ending the process without running destructors (std::_Exit).
void flush();

// Appends "YYYY/MM/DD HH:MM:SS " for `t` in local time.
void appendHeader(std::string& out, std::chrono::system_clock::time_point t);

// A logger with an optional prefix, written before the date header.
class Logger {
 public:
  // Without `out` the logger writes to the process log output current at
  // each write.
  explicit Logger(std::string prefix = {}, std::shared_ptr<Output> out = nullptr);

  void print(std::string_view message) const;
  template <class... Args>
  void printf(fmt::format_string<Args...> format, Args&&... args) const {
    print(fmt::vformat(format, fmt::make_format_args(args...)));
  }

 private:
  std::string prefix_;
  std::shared_ptr<Output> out_;
};

// One line of the process log.
void print(std::string_view message);
template <class... Args>
void printf(fmt::format_string<Args...> format, Args&&... args) {
  print(fmt::vformat(format, fmt::make_format_args(args...)));
}

// One attribute of a structured record: a text (quoted when it is empty or
// holds spaces, '=', '"' or characters that do not print) or an integer.
struct Attr {
  Attr(std::string_view k, std::string_view text);
  Attr(std::string_view k, const char* text) : Attr(k, std::string_view(text)) {}
  template <std::integral T>
  Attr(std::string_view k, T n) : key(k), value(fmt::format("{}", n)) {}

  std::string_view key;
  std::string value;  // as written
};

// One structured warning record on the process log:
// "<date> WARN <message> key=value key=value".
void warn(std::string_view message, std::initializer_list<Attr> attrs);

// One line of the request log (the date header is added).
void request(std::string_view message);

// Client text made safe to place inside a log line: C0 control characters,
// DEL and the C1 controls (U+0080-U+009F) come out escaped (\n, \r, \t,
// \xHH, \u0085), so a line feed in a request value cannot start a forged
// line. Everything else, non-ASCII text and invalid UTF-8 included, is kept
// as it is.
std::string escapeControls(std::string_view text);

}  // namespace ostrel::platform::log
