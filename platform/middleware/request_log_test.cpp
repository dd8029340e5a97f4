/*
 * Captures the request log in a string stream and checks one line per request. The target must be
 * shown whole up to kLoggedTargetBytes and cut with the marker beyond that, and the peer address
 * must be the one received. Control bytes and quotes in host and target must be escaped.
 */
#include "platform/middleware/request_log.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/http/recorder.hpp"
#include "platform/log/log.hpp"

namespace ostrel::platform::middleware {
namespace {

TEST(RequestLog, OneLineWithTheTargetCutAfterOneKiB) {
  const std::string head = "/p?q=";
  // "/p?q=" plus 1019 'a' is exactly 1024 bytes, the longest target shown uncut; adding "bcd"
  // makes 1027 bytes, logged as the first 1024 followed by kCutMarker.
  const std::string exact = head + std::string(kLoggedTargetBytes - head.size(), 'a');
  struct Case {
    std::string target, shown;
  } cases[] = {
      {"/api/v1/workloads?x=1", "/api/v1/workloads?x=1"},
      {exact, exact},
      {exact + "bcd", exact + std::string(kCutMarker)},
  };
  std::ostringstream text;
  auto saved = log::requestOutput();
  // The previous output is saved and restored after the loop, so other tests keep their request
  // log destination.
  log::setRequestOutput(log::streamOutput(text));
  for (const Case& c : cases) {
    http::ResponseRecorder w;
    auto r = http::newRequest("GET", c.target, {}, "10.0.0.1:5");
    requestLogMiddleware()([](http::ResponseWriter& out, http::Request& req) {
      req.remoteAddr = "203.0.113.9";  // a later rewrite does not show
      out.writeHeader(404);
      // "not found\n" is 10 bytes, which is the "10B" the expected line checks.
      out.write("not found\n");
    })(w, r);
  }
  log::setRequestOutput(saved);

  std::istringstream lines(text.str());
  std::string line;
  for (const Case& c : cases) {
    ASSERT_TRUE(std::getline(lines, line));
    // The host is whatever newRequest sets by default, which the expectation takes to be
    // example.com; status and size come from the handler.
    const std::string expected = "\"GET http://example.com" + c.shown + " HTTP/1.1\" from 10.0.0.1:5 - 404 10B in ";
    ASSERT_GT(line.size(), 20 + expected.size());
    // The first 20 characters of each line come before the request text and are not checked here;
    // the duration after "in " is not checked either, because it varies.
    EXPECT_EQ(line.substr(20, expected.size()), expected);
  }
  // No extra lines: each request, even one with a newline in its target, yields exactly one line.
  EXPECT_FALSE(std::getline(lines, line));
}

TEST(RequestLog, ControlsAndQuotesInHostAndTargetAreEscaped) {
  struct Case {
    std::string host, target, shown;
  } cases[] = {
      {"example.com", "/a?b=%22c%22", "example.com/a?b=%22c%22"},
      {"a\xC2\x85" "FORGED", "/", "a\\u0085FORGED/"},
      {"h", "/x\xC2\x85y\xC2\x9Fz", "h/x\\u0085y\\u009fz"},
      {"h\"x", "/", "h\\x22x/"},
      {"h", "/a\" from 1.2.3.4:5 - 200 0B in 1ms\n\"GET /", "h/a\\x22 from 1.2.3.4:5 - 200 0B in 1ms\\n\\x22GET /"},
      {"h\r\t\x7F", "/\x01\x1B", "h\\r\\t\\x7f/\\x01\\x1b"},
      {"h\xC3\xA9", "/caf\xC3\xA9\xC2", "h\xC3\xA9/caf\xC3\xA9\xC2"},
  };
  std::ostringstream text;
  auto saved = log::requestOutput();
  log::setRequestOutput(log::streamOutput(text));
  for (const Case& c : cases) {
    http::ResponseRecorder w;
    auto r = http::newRequest("GET", "/", {}, "10.0.0.1:5");
    r.host = c.host;
    r.target = c.target;
    // The handler writes nothing, so each line shows status 200 and 0B.
    requestLogMiddleware()([](http::ResponseWriter&, http::Request&) {})(w, r);
  }
  log::setRequestOutput(saved);

  std::istringstream lines(text.str());
  std::string line;
  for (const Case& c : cases) {
    ASSERT_TRUE(std::getline(lines, line)) << c.shown;
    const std::string expected = "\"GET http://" + c.shown + " HTTP/1.1\" from 10.0.0.1:5 - 200 0B in ";
    ASSERT_GT(line.size(), 20 + expected.size()) << line;
    EXPECT_EQ(line.substr(20, expected.size()), expected);
  }
  EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
}  // namespace ostrel::platform::middleware
