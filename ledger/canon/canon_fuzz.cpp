// libFuzzer target: CanonicalizeObject must never crash, and its output must be
// a fixed point: canonicalising it again gives the same bytes. The one
// exception is a negative zero written as a double, which comes out as "-0"
// and then, read as an integer, as "0"; the second pass must equal the first
// with exactly such tokens changed, and be a fixed point itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ledger/canon/canon.hpp"

namespace {

bool numberBoundaryBefore(char c) { return c == ':' || c == '[' || c == ','; }
bool numberBoundaryAfter(std::string_view s, std::size_t i) {
  return i < s.size() && (s[i] == ',' || s[i] == ']' || s[i] == '}');
}

// True when `second` is `first` with some "-0" number tokens written "0".
bool sameUpToNegativeZero(std::string_view first, std::string_view second) {
  std::size_t i = 0, j = 0;
  while (i < first.size() && j < second.size()) {
    if (first[i] == second[j]) {
      ++i;
      ++j;
      continue;
    }
    if (first[i] == '-' && i > 0 && numberBoundaryBefore(first[i - 1]) && first.substr(i + 1, 1) == "0" &&
        numberBoundaryAfter(first, i + 2) && second[j] == '0') {
      ++i;
      continue;
    }
    return false;
  }
  return i == first.size() && j == second.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ostrel::ledger::canon::CanonicalizeObject;
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto first = CanonicalizeObject(doc);
  if (!first) return 0;
  auto second = CanonicalizeObject(*first);
  if (!second) std::abort();  // canonical output must parse
  if (*second == *first) return 0;
  if (!sameUpToNegativeZero(*first, *second)) std::abort();
  auto third = CanonicalizeObject(*second);
  if (!third || *third != *second) std::abort();
  return 0;
}
