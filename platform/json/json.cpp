/*
 * Encodes JSON values to text and decodes request bodies into Value. The encoder recurses with
 * appendValue. A 256-entry byte-class table lets appendString copy plain bytes in runs and stop
 * only at bytes to escape or bytes to check as UTF-8. appendNumber lays out shortest round-trip
 * digits in plain or exponent notation. The indented encoder checks a byte limit as it goes.
 * Decoding repairs invalid UTF-8 first, then drives nlohmann's SAX parser through BodyParser,
 * which bounds nesting depth. ObjectReader reads members with member()'s exact-then-case-folded
 * lookup, and its ok_ flag stays false once any read fails.
 */
#include "platform/json/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace ostrel::platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Byte classes for the string encoder.
enum : std::uint8_t { kPlain = 0, kEscape = 1, kMultiByte = 2 };

// Bytes 0x00–0x1F and the five listed characters must be escaped, and every byte from 0x80 up must
// be checked as UTF-8. All other bytes, 0x7F included, are copied as they are.
constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kMultiByte;
  return t;
}
// Indexed by the unsigned byte value, so each of the 256 possible bytes has a class.
constexpr std::array<std::uint8_t, 256> kClass = makeClasses();

void appendUnicodeEscape(std::string& out, unsigned cp) {
  char buf[6] = {'\\', 'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF], kHex[cp & 0xF]};
  out.append(buf, sizeof buf);
}

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: appendUnicodeEscape(out, c); break;
  }
}

// A UTF-8 continuation byte has 10 as its top two bits.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80),
// or 0 when it is not one (overlong forms, surrogates, values past U+10FFFF,
// truncated sequences).
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  // Reading past the end yields 0, which is not a continuation byte, so a truncated sequence
  // returns 0 without reading out of bounds.
  const auto at = [&](std::size_t k) -> unsigned char { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  const unsigned char c = at(0);
  // Lead bytes C0 and C1 are excluded because they could only encode overlong two-byte forms, so
  // C0 AF returns 0.
  if (c >= 0xC2 && c <= 0xDF) return continuation(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 the second byte must be at least A0, which rejects overlong forms. After ED it must
    // be at most 9F, which rejects surrogates, so ED A0 80 returns 0.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && continuation(at(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 the second byte must be at least 90, and after F4 at most 8F, which caps values at
    // U+10FFFF. F4 90 80 80 therefore returns 0.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && continuation(at(2)) && continuation(at(3)) ? 4 : 0;
  }
  // Lone continuation bytes (80–BF) and lead bytes F5–FF land here.
  return 0;
}

// 24 bytes holds any 64-bit integer with its sign, which takes at most 20 characters.
void appendInteger(std::string& out, auto n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Serves both Value and nlohmann::json. Members are written in the object container's own
// iteration order, with no spaces after ',' or ':'.
template <class J>
void appendValue(std::string& out, const J& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.template get_ref<const typename J::object_t&>()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        appendValue(out, member);
      }
      out += '}';
      return;
    }
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v.template get_ref<const typename J::array_t&>()) {
        if (!first) out += ',';
        first = false;
        appendValue(out, element);
      }
      out += ']';
      return;
    }
    case value_t::string: appendString(out, v.template get_ref<const typename J::string_t&>()); return;
    case value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case value_t::number_integer: appendInteger(out, v.template get<std::int64_t>()); return;
    case value_t::number_unsigned: appendInteger(out, v.template get<std::uint64_t>()); return;
    case value_t::number_float: appendNumber(out, v.template get<double>()); return;
    // Types that have no JSON text are written as null.
    case value_t::null:
    case value_t::binary:
    case value_t::discarded: out += "null"; return;
  }
}

void appendNewlineIndent(std::string& out, int indent, int depth) {
  out += '\n';
  // Both factors are cast to size_t before multiplying, so large depths cannot overflow int.
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

// Appends the indented form of `v` at nesting `depth`; false as soon as `out`
// passes `limit` bytes.
bool appendIndented(std::string& out, const Value& v, int indent, int depth, std::size_t limit) {
  // Empty objects and arrays take the else branch and come out compact, as {} and [].
  if (v.is_object() && !v.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : v.get_ref<const Value::object_t&>()) {
      if (!first) out += ',';
      first = false;
      appendNewlineIndent(out, indent, depth + 1);
      appendString(out, key);
      out += ": ";
      // The limit is checked before each member is written, so a deeply nested value stops as soon
      // as the output passes it rather than after the whole subtree is built.
      if (out.size() > limit || !appendIndented(out, member, indent, depth + 1, limit)) return false;
    }
    // The closing bracket goes on its own line at the parent's depth.
    appendNewlineIndent(out, indent, depth);
    out += '}';
  } else if (v.is_array() && !v.empty()) {
    out += '[';
    bool first = true;
    for (const auto& element : v.get_ref<const Value::array_t&>()) {
      if (!first) out += ',';
      first = false;
      appendNewlineIndent(out, indent, depth + 1);
      if (out.size() > limit || !appendIndented(out, element, indent, depth + 1, limit)) return false;
    }
    appendNewlineIndent(out, indent, depth);
    out += ']';
  } else {
    appendValue(out, v);
  }
  // Catches a scalar leaf that pushed the output past the limit.
  return out.size() <= limit;
}

// Builds the value like nlohmann's DOM parser, keeping the error text and
// bounding the nesting depth.
class BodyParser {
 public:
  // The false argument turns off exceptions in nlohmann's DOM parser, so syntax errors reach
  // parse_error instead.
  explicit BodyParser(Value& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(Value::number_integer_t n) { return dom_.number_integer(n); }
  bool number_unsigned(Value::number_unsigned_t n) { return dom_.number_unsigned(n); }
  bool number_float(Value::number_float_t d, const Value::string_t& s) { return dom_.number_float(d, s); }
  bool string(Value::string_t& s) { return dom_.string(s); }
  bool binary(Value::binary_t& b) { return dom_.binary(b); }
  bool key(Value::string_t& k) { return dom_.key(k); }
  // Depth is counted before the DOM opens the container. Returning false makes sax_parse stop at
  // once.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  // Only reached after a matching start call succeeded, so depth_ never goes below zero.
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Keeps the first message. When enter() fails, the parser stops without calling parse_error,
    // so "exceeded max depth" stays in error_.
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    // With kMaxDepth at 10000, the 10001st open bracket fails.
    if (++depth_ > kMaxDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  std::size_t depth_ = 0;
  std::string error_;
};

// Only A–Z are folded, by adding 32. Bytes at 0x80 and above must match exactly.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  // Reserves room for the text and two quotes; escapes can still grow the output beyond this.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::uint8_t cls = kClass[c];
    // Plain bytes stay in the pending run and are copied later in a single append.
    if (cls == kPlain) {
      ++i;
      continue;
    }
    if (cls == kEscape) {
      // Flushes the run before the escape so output order matches input order.
      out.append(s.data() + run, i - run);
      appendEscaped(out, c);
      run = ++i;
      continue;
    }
    const std::size_t n = sequenceLength(s, i);
    if (n == 0) {
      out.append(s.data() + run, i - run);
      out += "\\ufffd";
      run = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript: always escaped.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.data() + run, i - run);
      // The mask matches E2 80 A8 and E2 80 A9. The low bit of the third byte picks the code
      // point: A8 gives 0x2028 and A9 gives 0x2029.
      appendUnicodeEscape(out, 0x2028u | (static_cast<unsigned char>(s[i + 2]) & 1u));
      run = i += 3;
      continue;
    }
    // A valid multi-byte sequence stays in the run and is copied unchanged.
    i += n;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void appendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits, as "d.ddde±x"; then laid out in plain or
  // exponent notation. Plain notation pads with zeros past the shortest
  // digits ("18446744073709552000"), never the exact binary value.
  char buf[48];
  // Scientific to_chars with no precision gives the shortest digits that read back exactly.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* e = std::find(buf, r.ptr, 'e');
  std::string_view mantissa(buf, static_cast<std::size_t>(e - buf));
  int exp = 0;
  // A leading '+' is skipped before from_chars parses the exponent, while '-' is kept. "1.5e+300"
  // gives 300, and "1e-07" gives -7.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exp);

  const double magnitude = std::fabs(d);
  // Zero is taken here too, so -0.0 yields mantissa "-0" and is written as "-0".
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    if (mantissa.starts_with('-')) {
      out += '-';
      mantissa.remove_prefix(1);
    }
    char digits[24];
    std::size_t n = 0;
    // The point is dropped, leaving at most 17 significant digits.
    for (char c : mantissa) {
      if (c != '.') digits[n++] = c;
    }
    if (magnitude == 0) {
      out += '0';
    } else if (exp >= 0) {
      // whole is the number of digits before the point. For 1e20, digits "1" with whole 21 becomes
      // "1" plus 20 zeros. For 123456.789, n 9 with whole 6 becomes "123456.789".
      const auto whole = static_cast<std::size_t>(exp) + 1;
      if (n <= whole) {
        out.append(digits, n);
        out.append(whole - n, '0');
      } else {
        out.append(digits, whole);
        out += '.';
        out.append(digits + whole, n - whole);
      }
    } else {
      out += "0.";
      // For 1.5e-6, exp is -6, so the output is "0." then five zeros then "15", giving 0.0000015.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  // Exponent form with the exponent's leading zeros dropped: "1e-7", "1.5e+300".
  out.append(mantissa);
  out += 'e';
  // The sign is always written, so 1e21 becomes "1e+21".
  out += exp < 0 ? '-' : '+';
  char expDigits[8];
  const auto er = std::to_chars(expDigits, expDigits + sizeof expDigits, exp < 0 ? -exp : exp);
  out.append(expDigits, er.ptr);
}

void appendTo(std::string& out, const Value& v) { appendValue(out, v); }
void appendTo(std::string& out, const nlohmann::json& v) { appendValue(out, v); }

// Compact encoding plus one trailing newline.
std::string encode(const Value& v) {
  std::string out;
  appendValue(out, v);
  out += '\n';
  return out;
}

std::string encode(const nlohmann::json& v) {
  std::string out;
  appendValue(out, v);
  out += '\n';
  return out;
}

bool appendIndentedFile(std::string& out, const Value& v, std::size_t limit, int indent) {
  // A negative indent is treated as 0.
  if (appendIndented(out, v, indent < 0 ? 0 : indent, 0, limit)) return true;
  // appendIndented fails only once out is longer than the limit, so this resize only truncates.
  // The limit counts bytes already in out before the call.
  out.resize(limit + 1);
  return false;
}

std::string encodeIndentedFile(const Value& v, int indent) {
  std::string out;
  // With the largest size_t as the limit, this never fails.
  appendIndentedFile(out, v, std::numeric_limits<std::size_t>::max(), indent);
  return out;
}

std::string encodeIndented(const Value& v, int indent) { return encodeIndentedFile(v, indent) + '\n'; }

std::optional<std::string> repairUTF8(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  // The replacement is written as raw UTF-8 bytes, not as an escape, because the result is fed to
  // the parser.
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    if (std::size_t n = sequenceLength(text, i)) {
      i += n;
      continue;
    }
    // Allocates only at the first invalid byte, so valid text returns nullopt without a copy. The
    // extra 16 bytes leave room because each replacement adds two bytes.
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(copied, i - copied));
    out->append("\xEF\xBF\xBD");
    copied = ++i;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::optional<Value> decodeBody(std::string_view text, std::string* error) {
  // Texts keep their invalid bytes as U+FFFD rather than failing the body.
  const std::optional<std::string> repaired = repairUTF8(text);
  // text now views repaired, which lives until the function returns. Bytes outside strings also
  // become replacement bytes, which the parser still rejects.
  if (repaired) text = *repaired;
  Value root;
  BodyParser parser(root);
  bool ok = false;
  try {
    // Not strict: parsing stops after the first complete value.
    ok = Value::sax_parse(text.data(), text.data() + text.size(), &parser, nlohmann::json::input_format_t::json, false);
  } catch (const nlohmann::json::exception& e) {
    // Errors the parser throws are reported through error as well.
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!ok) {
    // A generic message covers a stop that recorded no text.
    if (error) *error = parser.error().empty() ? "invalid JSON" : parser.error();
    return std::nullopt;
  }
  return root;
}

void sortKeys(Value& v) {
  // Array elements are sorted inside but keep their order.
  if (v.is_array()) {
    for (auto& e : v) sortKeys(e);
    return;
  }
  if (!v.is_object()) return;
  // Children are sorted before the object's own members are reordered.
  for (auto& [key, value] : v.items()) sortKeys(value);
  sortMembers(v);
}

void sortMembers(Value& v) {
  if (!v.is_object()) return;
  std::vector<std::pair<std::string, Value>> members;
  members.reserve(v.size());
  for (auto& [key, value] : v.items()) members.emplace_back(key, std::move(value));
  // Compares keys with std::string's operator<, which is byte order, so "B" (0x42) comes before
  // "a".
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Value sorted = Value::object();
  auto& object = sorted.get_ref<Value::object_t&>();
  object.reserve(members.size());  // growing would copy the members' subtrees
  for (auto& [key, value] : members) object.emplace(std::move(key), std::move(value));
  // The rebuilt object replaces v; because every value was moved out, nothing is copied.
  v = std::move(sorted);
}

const Value* member(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto& members = obj.get_ref<const Value::object_t&>();
  // Two linear passes let an exact key win even when a case-folded match comes earlier. In
  // {"Name","name"}, "name" finds the second member and "NAME" finds the first.
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  for (const auto& [k, v] : members) {
    if (asciiEqualFold(k, key)) return &v;
  }
  return nullptr;
}

// On a non-object, member() returns nullptr, so getters return true but ok() stays false.
ObjectReader::ObjectReader(const Value& obj) : obj_(obj), ok_(obj.is_object()) {}

const Value* ObjectReader::raw(std::string_view key) const { return member(obj_, key); }

namespace {

// The member to read, or nullptr when there is nothing to assign (absent or null).
const Value* present(const Value* v) { return v == nullptr || v->is_null() ? nullptr : v; }

}  // namespace

bool ObjectReader::text(std::string_view key, std::string& out) {
  const Value* v = present(raw(key));
  if (v == nullptr) return true;
  // ok_ is only ever set to false, so a single failed read marks the whole reader failed.
  if (!v->is_string()) return ok_ = false;
  out = v->get_ref<const std::string&>();
  return true;
}

bool ObjectReader::boolean(std::string_view key, bool& out) {
  const Value* v = present(raw(key));
  if (v == nullptr) return true;
  if (!v->is_boolean()) return ok_ = false;
  out = v->get<bool>();
  return true;
}

bool ObjectReader::integer(std::string_view key, std::int64_t& out) {
  const Value* v = present(raw(key));
  if (v == nullptr) return true;
  // A literal with a fraction or exponent ("1.0", "1e3") is not an integer.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // nlohmann stores non-negative integer literals as unsigned, so 42 arrives here.
    // 18446744073709551615 fails.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return ok_ = false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  // Only negative integers remain here; floats and other types fail.
  if (!v->is_number_integer()) return ok_ = false;
  out = v->get<std::int64_t>();
  return true;
}

bool ObjectReader::number(std::string_view key, double& out) {
  const Value* v = present(raw(key));
  if (v == nullptr) return true;
  // is_number includes integers, so 42 reads as 42.0.
  if (!v->is_number()) return ok_ = false;
  out = v->get<double>();
  return true;
}

bool ObjectReader::textList(std::string_view key, std::vector<std::string>& out) {
  const Value* v = present(raw(key));
  if (v == nullptr) return true;
  if (!v->is_array()) return ok_ = false;
  // Builds into a local list and assigns only on success, so a failed read leaves out unchanged.
  // Null elements become "".
  std::vector<std::string> list;
  list.reserve(v->size());
  for (const auto& element : *v) {
    if (element.is_null()) {
      list.emplace_back();
    } else if (element.is_string()) {
      list.push_back(element.get_ref<const std::string&>());
    } else {
      return ok_ = false;
    }
  }
  out = std::move(list);
  return true;
}

bool ObjectReader::textMap(std::string_view key, std::map<std::string, std::string>& out) {
  const Value* v = present(raw(key));
  if (v == nullptr) return true;
  if (!v->is_object()) return ok_ = false;
  // Every element is validated first, so a failure changes nothing in out.
  for (const auto& [k, element] : v->get_ref<const Value::object_t&>()) {
    if (!element.is_null() && !element.is_string()) return ok_ = false;
  }
  for (const auto& [k, element] : v->get_ref<const Value::object_t&>()) {
    // Merges into out: existing keys are overwritten, other keys stay, and null becomes "".
    out[k] = element.is_null() ? std::string() : element.get_ref<const std::string&>();
  }
  return true;
}

}  // namespace ostrel::platform::json
