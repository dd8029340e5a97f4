/*
 * Implements the reliability helpers with Linux /proc reads, rlimit calls and HTTP/1.1 text built
 * and checked by hand.
 */
#include "tests/reliability/support.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>

namespace ostrel::tests::reliability {

std::optional<ProcStatus> procStatus(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return std::nullopt;
  ProcStatus s;
  std::string key;
  // Each status line is "Key: value ..."; the key is read as one word, a wanted value is taken,
  // and the rest of the line is skipped. Missing keys leave their fields at 0.
  while (in >> key) {
    if (key == "Threads:") in >> s.threads;
    if (key == "VmRSS:") in >> s.rssKiB;
    in.ignore(1 << 20, '\n');
  }
  return s;
}

std::size_t openFiles(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  // The error_code overloads make a vanished process count 0 instead of throwing.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

std::size_t raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  // Only the soft limit is raised, and setrlimit's result is ignored, so the limit is read back
  // and the value returned is what actually holds.
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  return lim.rlim_cur;
}

std::string getRequest(std::string_view path, std::string_view client) {
  std::string r = "GET ";
  r += path;
  r += " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Real-IP: ";
  r += client;
  r += "\r\n\r\n";
  return r;
}

std::string clientAddress(unsigned n) {
  return "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
         std::to_string(n & 255);
}

Reply judgeReply(std::string_view bytes, int* status) {
  if (bytes.empty()) return Reply::none;
  auto end = bytes.find("\r\n\r\n");
  // A status line needs "HTTP/1.1 " plus three digits, which is 12 bytes.
  if (!bytes.starts_with("HTTP/1.1 ") || bytes.size() < 12 || end == std::string_view::npos) return Reply::incomplete;
  int code = 0;
  std::from_chars(bytes.data() + 9, bytes.data() + 12, code);
  if (status) *status = code;
  // Header names are matched without regard to case.
  std::string head(bytes.substr(0, end));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading CRLF anchors the match to the start of a header line, and 17 is the length of that
  // text. A reply without Content-Length counts as incomplete.
  auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return Reply::incomplete;
  std::size_t length = 0;
  auto digits = head.find_first_not_of(' ', at + 17);
  std::from_chars(head.data() + digits, head.data() + head.size(), length);
  // Extra bytes beyond Content-Length also count as incomplete.
  return bytes.size() - (end + 4) == length ? Reply::complete : Reply::incomplete;
}

void startServer(RunningServer& out, std::vector<std::pair<std::string, std::string>> env) {
  env.emplace_back("JORV_TRUSTED_PROXIES", "127.0.0.1");
  env.emplace_back("JORV_METRICS_DB", "metrics.db");  // relative to its temporary working directory
  out.port = kit::freePort();
  out.process = std::make_unique<kit::BinaryProcess>(
      kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(out.port)}, .env = std::move(env)});
  // A failed ASSERT returns only from this helper, so callers must check HasFatalFailure().
  ASSERT_FALSE(out.process->start());
  ASSERT_FALSE(out.process->waitForPort(out.port)) << out.process->stderrText();
}

}  // namespace ostrel::tests::reliability
