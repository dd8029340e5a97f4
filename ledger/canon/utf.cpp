#include "ledger/canon/utf.hpp"

#include <algorithm>

namespace ostrel::ledger::canon {

char32_t decodeUTF8(std::string_view s, std::size_t pos, std::size_t& len) {
  auto byte = [&](std::size_t i) -> unsigned {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u;
  };
  len = 1;
  unsigned b0 = byte(0);
  if (b0 < 0x80) return b0;

  // Lead byte: sequence length and the allowed range of the second byte
  // (which excludes overlong forms, surrogates and values above U+10FFFF).
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (std::size_t i = 1; i < n; ++i) {
    unsigned b = byte(i);
    if (pos + i >= s.size() || b < (i == 1 ? lo : 0x80u) || b > (i == 1 ? hi : 0xBFu)) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = n;
  return cp;
}

char* writeUTF8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

void appendUTF8(std::string& out, char32_t cp) {
  char buf[4];
  out.append(buf, writeUTF8(buf, cp));
}

bool lessUTF16(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const auto at = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first - a.begin();
  const auto i = static_cast<std::size_t>(at);
  if (i == n) return a.size() < b.size();
  // Both texts are valid and agree before byte i, so a[i] and b[i] are both
  // lead bytes or both continuation bytes under equal leads. UTF-8 byte order
  // is code point order; UTF-16 order differs from it only between U+E000..
  // U+FFFF (lead bytes 0xEE, 0xEF) and code points past U+FFFF (lead bytes
  // 0xF0..0xF4), whose surrogate units sort below the former.
  const unsigned x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
  if (x >= 0xF0 && (y == 0xEE || y == 0xEF)) return true;
  if (y >= 0xF0 && (x == 0xEE || x == 0xEF)) return false;
  return x < y;
}

}  // namespace ostrel::ledger::canon
