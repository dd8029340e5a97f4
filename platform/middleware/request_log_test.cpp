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
  log::setRequestOutput(log::streamOutput(text));
  for (const Case& c : cases) {
    http::ResponseRecorder w;
    auto r = http::newRequest("GET", c.target, {}, "10.0.0.1:5");
    requestLogMiddleware()([](http::ResponseWriter& out, http::Request& req) {
      req.remoteAddr = "203.0.113.9";  // a later rewrite does not show
      out.writeHeader(404);
      out.write("not found\n");
    })(w, r);
  }
  log::setRequestOutput(saved);

  std::istringstream lines(text.str());
  std::string line;
  for (const Case& c : cases) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::string expected = "\"GET http://example.com" + c.shown + " HTTP/1.1\" from 10.0.0.1:5 - 404 10B in ";
    ASSERT_GT(line.size(), 20 + expected.size());
    EXPECT_EQ(line.substr(20, expected.size()), expected);
  }
  EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
}  // namespace ostrel::platform::middleware
