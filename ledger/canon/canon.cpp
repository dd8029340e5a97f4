#include "ledger/canon/canon.hpp"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ledger/canon/parser.hpp"
#include "ledger/canon/scan.hpp"
#include "ledger/canon/utf.hpp"

namespace ostrel::ledger::canon {
namespace {

using platform::Error;
using platform::Result;

// Strict decimal-to-double conversion independent of the process locale,
// correctly rounded. Overflow gives ±HUGE_VAL; underflow gives 0 or a
// subnormal (from_chars leaves those cases to strtod).
double toDouble(std::string_view text) {
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc() && end == text.data() + text.size()) return d;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(std::string(text).c_str(), nullptr, cLocale);
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Writes a finite double as ECMAScript's Number::toString does: the shortest
// digits that read back to the same double, in plain notation for magnitudes
// in [1e-6, 1e21) (zeros padded, never ".0"), else as d[.ddd]e±x. The
// canonical bytes are a contract with outside verifiers, so this writer is
// kept here rather than shared with the reply encoder.
void writeDouble(std::string& out, double d) {
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);  // shortest "-d.ddde-xx"
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int k = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  ++p;  // the exponent's sign follows
  if (*p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, r.ptr, exponent);
  const int n = exponent + 1;  // digits before the decimal point
  if (k <= n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out += n - 1 < 0 ? "e-" : "e+";
    char e[8];
    auto er = std::to_chars(e, e + sizeof e, n - 1 < 0 ? 1 - n : n - 1);
    out.append(e, er.ptr);
  }
}

// An integer literal of at most this many characters fits in int64.
constexpr std::size_t kSureInt64 = 18;

Error writeNumber(std::string& out, std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    // The grammar allows no leading zeros, so a short literal is already the
    // exact form; only "-0" changes.
    if (text.size() <= kSureInt64) {
      out += text == "-0" ? std::string_view("0") : text;
      return {};
    }
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size()) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, n);
      out.append(buf, r.ptr);
      return {};
    }
  }
  double d = toDouble(text);
  if (std::isinf(d)) {
    return Error::withCause("canon: bad number " + quoted(text) + ": value out of range",
                            Error("value out of range"));
  }
  writeDouble(out, d);
  return {};
}

void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; (i = skipPlain(s.data(), i, s.size(), false)) < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// Sorts an object's members by key in UTF-16 order and drops all but the
// last occurrence of a repeated key; returns how many are kept. Members are
// in input order and so are their value nodes, so ordering equal keys by
// value index keeps the input order without a stable sort's buffer.
std::uint32_t sortMembers(Member* first, std::uint32_t count) {
  Member* last = first + count;
  std::sort(first, last, [](const Member& a, const Member& b) {
    if (a.keyText() != b.keyText()) return lessUTF16(a.keyText(), b.keyText());
    return a.value < b.value;
  });
  Member* kept = first;
  for (Member* m = first; m != last; ++m) {
    if (m + 1 != last && m[1].keyText() == m->keyText()) continue;
    *kept++ = *m;
  }
  return static_cast<std::uint32_t>(kept - first);
}

// Writes the tree without recursion: one frame per open array or object.
Error writeTree(std::string& out, Tree& tree) {
  struct Frame {
    const Node* node;
    std::uint32_t next;
  };
  std::vector<Frame> stack;

  auto open = [&](Node& n) -> Error {
    switch (n.kind) {
      case Kind::Null: out += "null"; break;
      case Kind::True: out += "true"; break;
      case Kind::False: out += "false"; break;
      case Kind::Number: return writeNumber(out, n.textView());
      case Kind::String: writeString(out, n.textView()); break;
      case Kind::Array:
        out += '[';
        stack.push_back({&n, 0});
        break;
      case Kind::Object:
        n.size = sortMembers(tree.members.data() + n.first, n.size);
        out += '{';
        stack.push_back({&n, 0});
        break;
    }
    return {};
  };

  if (Error e = open(tree.nodes[tree.root])) return e;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& n = *f.node;
    const bool isObject = n.kind == Kind::Object;
    if (f.next == n.size) {
      out += isObject ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += ',';
    std::uint32_t child;
    if (isObject) {
      const Member& m = tree.members[n.first + f.next];
      writeString(out, m.keyText());
      out += ':';
      child = m.value;
    } else {
      child = tree.items[n.first + f.next];
    }
    ++f.next;  // before open(), which may grow the stack and move `f`
    if (Error e = open(tree.nodes[child])) return e;
  }
  return {};
}

}  // namespace

Result<std::string> CanonicalizeObject(std::string_view doc) {
  Result<Tree> parsed = parseFirstValue(doc, kMaxDepth);
  if (!parsed) return Error::wrap("canon: parse", parsed.error());
  Tree& tree = *parsed;
  if (tree.nodes[tree.root].kind != Kind::Object) return ErrNotObject;

  std::string out;
  out.reserve(doc.size());
  if (Error e = writeTree(out, tree)) return e;
  return out;
}

}  // namespace ostrel::ledger::canon
