// Percent-decoding of request targets and query strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform::http {

// Decodes "%XX" escapes; with `plusIsSpace` a '+' becomes ' ' (query text).
// Returns nullopt when a '%' is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace ostrel::platform::http
