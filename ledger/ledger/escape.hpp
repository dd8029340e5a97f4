// Encoding of values placed into ledger request URLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ledger/types/time.hpp"

namespace ostrel::ledger {

// One path segment: everything but letters, digits and - _ . ~ $ & + : = @
// is percent-encoded, so '/', '?', '#', '%' and ' ' inside the value cannot
// change the path ("sha256:ab/c" gives "sha256:ab%2Fc"); a value that is
// exactly "." or ".." becomes "%2E" or "%2E%2E", so it is never a dot segment.
std::string pathSegment(std::string_view value);

// A form-encoded query: keys kept in the order added (callers add them in
// alphabetical order), values escaped as query components (' ' as '+',
// ':' as %3A).
class Query {
 public:
  Query& add(std::string_view key, std::string_view value);
  Query& add(std::string_view key, std::int64_t value);
  // Only when the text is non-empty, the number above 0, the time given.
  Query& addIfSet(std::string_view key, std::string_view value);
  Query& addIfSet(std::string_view key, std::int64_t value);
  Query& addIfSet(std::string_view key, const types::Time& value);

  bool empty() const { return text_.empty(); }
  // "k=v&k2=v2" (no leading '?').
  const std::string& encoded() const { return text_; }

 private:
  std::string text_;
};

// `path` followed by "?" and the query when the query is not empty.
std::string withQuery(std::string path, const Query& query);

// The URL with any "user:password@" part of its authority removed, for logs.
std::string redactURL(std::string_view url);
// `text` with every copy of `url` replaced by redactURL(url): for error texts
// that quote a request URL.
std::string redactURLIn(std::string text, std::string_view url);

}  // namespace ostrel::ledger
