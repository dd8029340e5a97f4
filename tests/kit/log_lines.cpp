/*
 * Each write appends its text under the mutex, unchanged and without an added newline.
 */
#include "tests/kit/log_lines.hpp"

namespace ostrel::tests::kit {

void LogLines::write(std::string_view line) {
  std::lock_guard lock(mu_);
  text_.append(line);
}

std::string LogLines::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

}  // namespace ostrel::tests::kit
