// UTF-8 helpers of the canonical form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::ledger::canon {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the UTF-8 sequence at s[pos]. Returns its code point and sets `len`
// to its length; a byte that does not start a well-formed sequence (overlong
// forms, encoded surrogates and values above U+10FFFF included) decodes as
// U+FFFD with `len` 1, so each such byte is replaced on its own.
char32_t decodeUTF8(std::string_view s, std::size_t pos, std::size_t& len);

// Writes the UTF-8 encoding of a code point that is not a surrogate at `out`
// (room for 4 bytes) and returns the end of what it wrote.
char* writeUTF8(char* out, char32_t cp);
// Appends the UTF-8 encoding of a code point that is not a surrogate.
void appendUTF8(std::string& out, char32_t cp);

// Key order: compares two valid UTF-8 strings as sequences of UTF-16 code
// units; a proper prefix sorts first.
bool lessUTF16(std::string_view a, std::string_view b);

}  // namespace ostrel::ledger::canon
