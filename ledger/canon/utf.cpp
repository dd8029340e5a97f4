#include "ledger/canon/utf.hpp"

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

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// A weight whose order over code points is the order of their UTF-16 forms:
// U+E000..U+FFFF are single units above every high surrogate (0xD800..0xDBFF),
// so they sort after all code points beyond U+FFFF.
char32_t utf16Weight(char32_t cp) { return (cp >= 0xE000 && cp <= 0xFFFF) ? cp + 0x200000 : cp; }

}  // namespace

bool lessUTF16(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j] && static_cast<unsigned char>(a[i]) < 0x80) {  // ASCII fast path
      ++i;
      ++j;
      continue;
    }
    std::size_t la, lb;
    char32_t ca = decodeUTF8(a, i, la), cb = decodeUTF8(b, j, lb);
    if (ca != cb) return utf16Weight(ca) < utf16Weight(cb);
    i += la;
    j += lb;
  }
  return i == a.size() && j < b.size();
}

}  // namespace ostrel::ledger::canon
