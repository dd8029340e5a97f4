/*
 * Implements quote and the list and line splitters. appendQuoted walks the input: ASCII goes
 * through a switch of escapes, while a byte of 0x80 or more starts a UTF-8 decode. A decoded
 * character is copied when it prints and escaped otherwise; printable looks the code point up in a
 * sorted table of ranges. Invalid bytes are escaped one at a time, so decoding resumes at the next
 * byte.
 */
#include "platform/strfmt/strfmt.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ostrel::platform::strfmt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Characters above U+007F that do not print: control and format characters,
// separators other than the ASCII space, surrogates, private use and
// non-characters. Unassigned code points are treated as printable.
constexpr std::pair<char32_t, char32_t> kNonPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool printable(char32_t c) {
  // Masks the low 16 bits so the last two code points of every plane match, e.g. U+1FFFE and
  // U+10FFFF.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF
  // upper_bound finds the first range starting after c; only the range before it can hold c, which
  // needs the table sorted by start without overlap. E.g. U+00A0 lands in {0x0080, 0x00A0} and
  // does not print, while U+00A1 is past its end and prints.
  const auto* it = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), c,
                                    [](char32_t v, const auto& range) { return v < range.first; });
  return it == std::begin(kNonPrintable) || c > std::prev(it)->second;
}

// Decodes one well-formed UTF-8 sequence at s[i] (a byte >= 0x80); returns its
// length, or 0 when the bytes are not valid UTF-8.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  // Reading past the end gives 0, which is no continuation byte, so a truncated sequence fails
  // instead of reading out of bounds.
  const auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  const unsigned c = at(0);
  // Leads C0 and C1 are excluded because they could only encode overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF && cont(at(1))) {
    cp = ((c & 0x1F) << 6) | (at(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // The second-byte range shuts out overlong forms after E0 and the surrogates U+D800 to U+DFFF
    // after ED; e.g. ED A0 80 returns 0.
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (at(1) < lo || at(1) > hi || !cont(at(2))) return 0;
    cp = ((c & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 needs at least 90 to avoid overlong forms, and F4 at most 8F so the result stays within
    // U+10FFFF.
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (at(1) < lo || at(1) > hi || !cont(at(2)) || !cont(at(3))) return 0;
    cp = ((c & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
    return 4;
  }
  return 0;
}

// Writes `digits` hex digits from the most significant down, e.g. v 0x1b with 2 digits gives \x1b.
void appendHex(std::string& out, char prefix, std::uint32_t v, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  // Reserves for the unescaped case plus the two quotes; escapes may still grow the string.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = decode(s, i, cp);
      if (n == 0) {
        // Only the lead byte is escaped and i moves by one, so for E2 82 each byte becomes its own
        // \xHH.
        appendHex(out, 'x', c, 2);
        ++i;
      } else if (printable(cp)) {
        out.append(s.data() + i, n);
        i += n;
      } else {
        if (cp < 0x10000) appendHex(out, 'u', cp, 4);
        else appendHex(out, 'U', cp, 8);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // Remaining control bytes and DEL become \xHH, e.g. ESC gives \x1b.
        if (c < 0x20 || c == 0x7F) appendHex(out, 'x', c, 2);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

std::vector<std::string_view> splitList(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto pos = s.find(sep);
    // With no separator left, pos is npos and substr takes the rest, so the last entry is handled
    // before returning. E.g. ",x," gives "", "x" and "", and keeps only x.
    if (auto entry = trimSpace(s.substr(0, pos)); !entry.empty()) out.push_back(entry);
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    lines.push_back(s.substr(0, nl));
    // The loop stops once s is empty, so a trailing line feed adds no empty last line while inner
    // blank lines are kept.
    s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  }
  return lines;
}

}  // namespace ostrel::platform::strfmt
