// Word-at-a-time skipping over the bytes of a JSON text that need no
// attention: everything but '"', '\\' and bytes below 0x20, and optionally
// bytes of 0x80 and above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrel::ledger::canon {

// The index of the first byte at or after `i` in p[0, n) that is '"', '\\',
// below 0x20, or (when `stopAtNonASCII`) 0x80 or above; n when there is none.
inline std::size_t skipPlain(const char* p, std::size_t i, std::size_t n, bool stopAtNonASCII) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // (x - ones) & ~x has a high bit set exactly when some byte of x is zero
  // (or, for the first term, below 0x20).
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    std::uint64_t special = ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
    if (stopAtNonASCII) special |= w;
    if (special & kHighs) break;
    i += 8;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\' || (stopAtNonASCII && c >= 0x80)) return i;
  }
  return n;
}

}  // namespace ostrel::ledger::canon
