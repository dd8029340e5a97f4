/*
 * Quotes text for log lines one byte at a time. Any byte at or above 0x80 is first checked by
 * utf8Length, and a valid sequence is copied whole. Every other byte goes through the escape
 * switch, and the result is wrapped in double quotes.
 */
#include "pkg/analyzer/quote.hpp"

#include <cstdio>

namespace ostrel::analyzer {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  // The lead byte picks the sequence length; 0x80 to 0xc1 (continuation bytes and overlong
  // two-byte leads) give 0.
  std::size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (n == 0 || s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((b(i) & 0xc0) != 0x80) return 0;
  // For example, E0 80 80 is an overlong encoding and ED A0 80 encodes a surrogate, so both are
  // rejected.
  if (n == 3 && ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) >= 0xa0))) return 0;  // overlong, surrogate
  if (n == 4 && ((c == 0xf0 && b(1) < 0x90) || (c == 0xf4 && b(1) >= 0x90))) return 0;  // overlong, too large
  return n;
}

}  // namespace

std::string quoteForLog(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // An invalid lead byte falls through to the switch and, being at least 0x7f, is written as
      // \xNN; for example a lone 0xc0 becomes "\xc0".
      std::size_t n = utf8Length(text.substr(i));
      if (n > 0) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // Five bytes hold the backslash, the x, two hex digits and the terminating NUL.
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace ostrel::analyzer
