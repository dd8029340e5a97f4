// Small text helpers of the Dockerfile reader. White space is Unicode white
// space (ASCII blanks, NEL, NBSP and the Unicode space separators) in UTF-8;
// bytes that are no valid UTF-8 are never white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::converter {

// Byte length of the white-space character that starts at s[i], or 0.
std::size_t spaceLengthAt(std::string_view s, std::size_t i);
std::string_view trimSpace(std::string_view s);
std::string_view trimRightSpace(std::string_view s);
// The words between runs of white space.
std::vector<std::string_view> splitFields(std::string_view s);
std::string toUpperASCII(std::string_view s);
std::string toLowerASCII(std::string_view s);

}  // namespace ostrel::converter
