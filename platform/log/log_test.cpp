/*
 * Tests the log's line format, prefixes and formatting, structured warnings, whole lines under
 * concurrent writes, the separate request log and escapeControls. The CapturedLog fixture swaps
 * the process output for a string stream for one test and restores it afterwards. Tests that
 * change the global outputs themselves must put back what they saved.
 */
#include "platform/log/log.hpp"

#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::platform::log {
namespace {

// Matches the 20-character date header anywhere in a line, so prefixed lines match too.
const std::regex kHeader(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");

// Captures the process log for one test.
class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = output();
    setOutput(streamOutput(text_));
  }
  void TearDown() override { setOutput(saved_); }

  // The captured lines with the date header checked and cut off.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text_.str());
    while (std::getline(in, line)) {
      std::smatch m;
      EXPECT_TRUE(std::regex_search(line, m, kHeader)) << line;
      // Joining the text around the header gives back the prefix and message with the header
      // removed.
      out.push_back(m.prefix().str() + m.suffix().str());
    }
    return out;
  }

  std::ostringstream text_;
  std::shared_ptr<Output> saved_;
};

TEST(Header, LocalDateAndTime) {
  // Tests run with TZ unset or UTC.
  std::string out;
  // The 900 ms fraction must not change the printed second.
  appendHeader(out, std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours{13} +
                        std::chrono::minutes{57} + std::chrono::seconds{28} + std::chrono::milliseconds{900});
  EXPECT_EQ(out, "2026/12/14 13:57:28 ");
}

TEST_F(CapturedLog, LinesPrefixesAndFormats) {
  print("plain");
  print("ends with newline\n");
  printf("[server] Listening on {}", ":8090");
  printf("WARN: secret provider init failed: {} (falling back to direct AGE)", Error("no key"));
  Logger("[ai-compliance] ").printf("emitted {} of {}", 1, 2);
  // An empty message still yields a line: the prefix, the header and the added line break.
  Logger("[audit] ").print("");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "plain",
                         "ends with newline",
                         "[server] Listening on :8090",
                         "WARN: secret provider init failed: no key (falling back to direct AGE)",
                         "[ai-compliance] emitted 1 of 2",
                         "[audit] ",
                     }));
  // A line break followed by the prefix and the first digits of the year shows that the prefix
  // sits before the header.
  EXPECT_NE(text_.str().find("\n[ai-compliance] 20"), std::string::npos);  // the prefix comes before the date
}

TEST_F(CapturedLog, StructuredWarning) {
  // The url value holds '=' and the error value is empty, so both come out quoted; the integer
  // status is written bare.
  warn("TessaryLedger API error", {{"method", "GET"},
                                   {"url", "http://ledger:8083/v1/a?b=c"},
                                   {"status", 404},
                                   {"error", ""}});
  // The tab, the no-break space and the embedded quotes force quoting, while the backslash path
  // and plain UTF-8 stay bare.
  warn("values", {{"spaced", "not found"}, {"quote", "say \"x\""}, {"path", "C:\\dir"}, {"ctl", "a\tb"},
                  {"nbsp", "a\xc2\xa0" "b"}, {"utf8", "caf\xc3\xa9"}, {"neg", -3}});
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"(WARN TessaryLedger API error method=GET url="http://ledger:8083/v1/a?b=c" status=404 error="")",
                         R"(WARN values spaced="not found" quote="say \"x\"" path=C:\dir ctl="a\tb" nbsp="a\u00a0b" )"
                         "utf8=caf\xc3\xa9 neg=-3",
                     }));
}

TEST(Output, ConcurrentLinesStayWhole) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // Writes through fdOutput on the temporary file's descriptor; eight threads each write 200 lines
  // of over 3000 bytes.
  const Logger logger("[t] ", fdOutput(fileno(file)));
  const std::string payload(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) logger.printf("{} {}", t, payload);
    });
  }
  for (auto& th : threads) th.join();

  // The lines went through the descriptor, not the stream, so rewinding only positions the stream
  // to read from the start.
  std::rewind(file);
  std::string all;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) all.append(buf, n);
  std::fclose(file);

  std::istringstream in(all);
  std::string line;
  int count = 0;
  // A full-line match: any split or interleaved line breaks either the pattern or the count.
  const std::regex whole(R"(\[t\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d [0-7] x{3000})");
  while (std::getline(in, line)) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
    ++count;
  }
  EXPECT_EQ(count, 8 * 200);
}

TEST(Output, RequestLogHasItsOwnOutput) {
  std::ostringstream process, requests;
  auto savedProcess = output();
  auto savedRequests = requestOutput();
  setOutput(streamOutput(process));
  setRequestOutput(streamOutput(requests));
  request("GET http://h/ HTTP/1.1 from 1.2.3.4:5 - 200 2B in 1.2ms");
  setOutput(savedProcess);
  setRequestOutput(savedRequests);
  // A request line must reach only the request output.
  EXPECT_EQ(process.str(), "");
  EXPECT_TRUE(std::regex_match(requests.str(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d GET http://h/ HTTP/1.1 from 1.2.3.4:5 - 200 2B in 1.2ms\n)")))
      << requests.str();
}

}  // namespace
}  // namespace ostrel::platform::log

namespace ostrel::platform::log {
namespace {

TEST(EscapeControls, ControlCharactersEscapedOtherTextKept) {
  // The cases cover an ordinary reference, a forged line after a line feed, C0 and DEL bytes,
  // multibyte text, C1 controls, a lone trailing lead byte, and a backslash that stays single.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"sha256:ab/c?d#e%20f g", "sha256:ab/c?d#e%20f g"},
      {"img\n2026/12/14 00:00:00 forged", "img\\n2026/12/14 00:00:00 forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string_view("\x00\x1b[31m\x7f", 7), "\\x00\\x1b[31m\\x7f"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xa6", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xa6"},  // é, U+2014, emoji
      {"next\xc2\x85line \xc2\x9f", "next\\u0085line \\u009f"},                                   // C1 controls
      {"\xc2\xa0 \xff\xc2", "\xc2\xa0 \xff\xc2"},  // U+00A0 and invalid UTF-8 stay as they are
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ostrel::platform::log
