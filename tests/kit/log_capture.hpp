// Captures the process log (platform/log) for a test: every line written
// while the object lives goes to text() instead; the old output is put back
// when it goes away.
//
//   LogCapture log;
//   store.Add(...);
//   EXPECT_NE(log.text().find("WARN: ..."), std::string::npos);
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "platform/log/log.hpp"

namespace ostrel::tests::kit {

class LogCapture {
 public:
  LogCapture() : saved_(platform::log::output()) { platform::log::setOutput(platform::log::streamOutput(out_)); }
  ~LogCapture() { platform::log::setOutput(saved_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<platform::log::Output> saved_;
};

}  // namespace ostrel::tests::kit
