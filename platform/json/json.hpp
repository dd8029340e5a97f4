// JSON on the wire: one encoder for every reply, record and signed document,
// and the request-body decoder.
//
// Value model: nlohmann::basic_json over ObjectMap (object_map.hpp), whose
// members keep their insertion order and are found by a hash index. Records
// keep their members in insertion order (build them in field order); objects built from maps (std::map,
// nlohmann::json) come out in ascending byte order of their keys because that
// is the order they are inserted in.
//
// Encoder rules:
//   - '<', '>', '&' written as \u003c, \u003e, \u0026; U+2028 and U+2029 as
//     \u2028, \u2029; other control characters as \n \r \t or \u00XX;
//     other characters as they are;
//   - invalid UTF-8 replaced by U+FFFD (never throws);
//   - integers as integers; doubles in the shortest form that reads back
//     exactly, whole values without ".0", plain notation for magnitudes in
//     [1e-6, 1e21), exponent form outside it ("1e-7", "1e+21");
//     NaN and infinities are not JSON: written as null.
//
// Decoder rules (decodeBody / ObjectReader):
//   - only the first JSON value of a body is read; anything after it is ignored;
//   - invalid UTF-8 inside texts becomes U+FFFD (one per invalid byte);
//   - unknown members are ignored;
//   - a member is matched by its exact key first, then case-insensitively;
//   - a member of the wrong JSON type makes the body invalid; null leaves the
//     target unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/object_map.hpp"

namespace ostrel::platform::json {

using Value = nlohmann::basic_json<ObjectMap>;

// Appends the encoding of `v` (no trailing newline).
void appendTo(std::string& out, const Value& v);
void appendTo(std::string& out, const nlohmann::json& v);
// Appends a JSON string literal for `s` with the escaping rules above.
void appendString(std::string& out, std::string_view s);
// Appends a number with the rules above.
void appendNumber(std::string& out, double d);

// The encoding of `v` followed by one "\n": the form every reply takes.
std::string encode(const Value& v);
std::string encode(const nlohmann::json& v);
// Indented encoding (`indent` spaces per level, "key": value), followed by
// "\n", for files meant to be read by people.
std::string encodeIndented(const Value& v, int indent = 2);
// encodeIndented without the final line break: the form of the stores' JSON files.
std::string encodeIndentedFile(const Value& v, int indent = 2);
// Appends encodeIndentedFile(v) to `out` while `out` stays within `limit`
// bytes. Gives up as soon as it would pass them: false, with `out` cut to
// limit + 1 bytes, so the memory spent is bounded by the limit and not by
// the text, which indentation can make far larger than `v`.
bool appendIndentedFile(std::string& out, const Value& v, std::size_t limit, int indent = 2);

// A copy of `text` with every byte that does not start a well-formed UTF-8
// sequence replaced by U+FFFD, or nullopt when `text` is valid as it is.
std::optional<std::string> repairUTF8(std::string_view text);

// Nesting deeper than this many arrays and objects is refused by the decoder
// (and by every scan of a request body), so that neither decoding nor a
// later walk over the value can exhaust the stack or grow without bound.
inline constexpr std::size_t kMaxDepth = 10000;

// Parses the first JSON value of `text`. Returns nullopt and sets `error`
// (when given) on a syntax error, nesting deeper than kMaxDepth or an empty
// body.
std::optional<Value> decodeBody(std::string_view text, std::string* error = nullptr);

// Member lookup with the decoder's matching rule: exact key, else the first
// key equal ignoring ASCII case. nullptr when absent or `obj` is not an object.
const Value* member(const Value& obj, std::string_view key);

// Reorders the members of every object in `v` (nested ones too) in ascending
// byte order of their keys: the order of objects built from maps.
void sortKeys(Value& v);
// The same for `v` itself only, when it is an object; its members' values
// are moved, not copied or visited.
void sortMembers(Value& v);

// Reads typed members out of a decoded object with the decoder's rules.
// Each getter returns false (and marks the reader failed) when the member is
// present, not null and of the wrong type; an absent or null member leaves
// `out` unchanged and returns true.
class ObjectReader {
 public:
  // A reader over a non-object is failed from the start.
  explicit ObjectReader(const Value& obj);

  bool text(std::string_view key, std::string& out);
  bool boolean(std::string_view key, bool& out);
  bool integer(std::string_view key, std::int64_t& out);  // fails on fractions and out-of-range values
  bool number(std::string_view key, double& out);
  bool textList(std::string_view key, std::vector<std::string>& out);
  bool textMap(std::string_view key, std::map<std::string, std::string>& out);
  // The raw member (any type, null included), or nullptr when absent.
  const Value* raw(std::string_view key) const;

  bool ok() const { return ok_; }

 private:
  const Value& obj_;
  bool ok_;
};

}  // namespace ostrel::platform::json
