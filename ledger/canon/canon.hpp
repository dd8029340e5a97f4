// Canonical JSON: the one byte form over which every digest and signature of
// a JSON record is computed, so that a record yields the same bytes however it
// was first serialised.
//
// CanonicalizeObject reads the first JSON value of `doc` (bytes after it are
// ignored) and, when that value is an object, returns its canonical bytes:
//   - no whitespace, no trailing newline;
//   - object keys sorted by their UTF-16 code units (shorter prefix first),
//     arrays in input order; when a key repeats, the last occurrence wins;
//   - strings: invalid UTF-8 and unpaired surrogate escapes become U+FFFD;
//     only '"', '\\' and bytes below 0x20 are escaped (\b \t \n \f \r, else
//     \u00xx with lowercase hex); everything else is written raw;
//   - numbers: an integer literal (no '.', 'e', 'E') that fits in int64 is
//     written exactly ("-0" as "0"); any other literal is read as a double
//     and written in the ECMAScript shortest form (1e+21, 1e-7, -0).
// Matches RFC 8785 for well-formed input without duplicate keys, integers
// beyond 2^53 or a negative zero written with a fraction or exponent.
//
// Errors (exact texts):
//   "canon: parse: <cause>"                       not JSON, empty, nested
//                                                 deeper than 10,000 levels, or
//                                                 1 GiB or more
//   "canon: top-level value is not a JSON object" (ErrNotObject)
//   "canon: bad number \"<text>\": <cause>"       a number overflowing a double
//
// Pure: no state, safe on any number of threads at once. The result string is
// the one buffer the output was built in (moved out, not copied).
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/result.hpp"

namespace ostrel::ledger::canon {

// Nesting of arrays and objects beyond this depth is a parse error.
inline constexpr int kMaxDepth = 10000;

// The error value for a document whose first value is not an object;
// compare with Error::is.
inline const platform::Error ErrNotObject{"canon: top-level value is not a JSON object"};

platform::Result<std::string> CanonicalizeObject(std::string_view doc);

}  // namespace ostrel::ledger::canon
