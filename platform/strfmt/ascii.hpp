// ASCII case folding for settings words and names; bytes outside A-Z pass
// through unchanged (no locale is consulted).
//
//   asciiLower(" CLI ")  " cli "
#pragma once

#include <string>
#include <string_view>

namespace ostrel::platform::strfmt {

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace ostrel::platform::strfmt
