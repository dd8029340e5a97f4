// Quoting of untrusted text for log lines: the text in double quotes with
// quotes, backslashes, control characters and invalid UTF-8 escaped, so a file
// name cannot end a log line or forge another one.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::analyzer {

// "a\nb" -> "\"a\\nb\""; bytes that are not valid UTF-8 become \xNN.
std::string quoteForLog(std::string_view text);

}  // namespace ostrel::analyzer
