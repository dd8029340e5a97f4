// A log output that keeps every line, for tests that check what was logged.
//
//   auto lines = std::make_shared<LogLines>();
//   platform::log::Logger log("[x] ", lines);
//   ... EXPECT_TRUE(lines->has("[x] "));
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

namespace ostrel::tests::kit {

class LogLines : public platform::log::Output {
 public:
  void write(std::string_view line) override;
  std::string text() const;
  bool has(std::string_view s) const { return text().find(s) != std::string::npos; }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace ostrel::tests::kit
