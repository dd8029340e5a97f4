// Captures the process log (platform/log) for a test's lifetime and puts the
// earlier output back afterwards.
//
//   LogCapture log;
//   ... code that logs ...
//   EXPECT_NE(log.text().find("ledger unavailable"), std::string::npos);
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
