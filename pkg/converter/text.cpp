/*
 * Measures UTF-8 white space and builds trimming and word splitting on that measure. spaceLengthAt
 * is the single test of what counts as white space; spaceLengthBefore reuses it backwards, so both
 * trims and splitFields agree on one definition. Every result is a view into the input and must
 * not outlive it.
 */
#include "pkg/converter/text.hpp"

namespace ostrel::converter {

std::size_t spaceLengthAt(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Reads s[i] unchecked, so callers must pass i < s.size().
  const unsigned char c = b(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // A 0xC2 lead byte as the last byte falls through to the length check below and yields 0.
  if (c == 0xC2 && i + 1 < s.size()) {
    return (b(i + 1) == 0x85 || b(i + 1) == 0xA0) ? 2 : 0;  // NEL, NBSP
  }
  if (i + 2 >= s.size()) return 0;
  const unsigned c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) && c2 >= 0x80) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

namespace {

// Byte length of the white-space character that ends just before s[end], or 0.
std::size_t spaceLengthBefore(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    // The match must be exactly len bytes so the character ends at end: for a trailing NBSP the
    // 1-byte probe lands on its second byte and yields 0, then the 2-byte probe at the 0xC2 lead
    // yields 2.
    if (spaceLengthAt(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trimRightSpace(std::string_view s) {
  std::size_t end = s.size();
  while (std::size_t n = spaceLengthBefore(s, end)) end -= n;
  return s.substr(0, end);
}

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = spaceLengthAt(s, start);
    if (n == 0) break;
    start += n;
  }
  return trimRightSpace(s.substr(start));
}

std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool inWord = false;
  while (i < s.size()) {
    std::size_t n = spaceLengthAt(s, i);
    if (n > 0) {
      if (inWord) out.push_back(s.substr(start, i - start));
      inWord = false;
      i += n;
      continue;
    }
    if (!inWord) start = i;
    inWord = true;
    ++i;
  }
  if (inWord) out.push_back(s.substr(start));
  return out;
}

std::string toUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace ostrel::converter
