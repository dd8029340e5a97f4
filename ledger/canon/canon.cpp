#include "ledger/canon/canon.hpp"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ledger/canon/parser.hpp"
#include "ledger/canon/utf.hpp"
#include "platform/json/json.hpp"

namespace ostrel::ledger::canon {
namespace {

using platform::Error;
using platform::Result;

// Strict decimal-to-double conversion independent of the process locale.
// Overflow gives ±HUGE_VAL; underflow gives 0 or a subnormal.
double toDouble(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text.c_str(), nullptr, cLocale);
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

Error writeNumber(std::string& out, std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size()) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, n);
      out.append(buf, r.ptr);
      return {};
    }
  }
  double d = toDouble(std::string(text));
  if (std::isinf(d)) {
    return Error::withCause("canon: bad number " + quoted(text) + ": value out of range",
                            Error("value out of range"));
  }
  if (d == 0 && std::signbit(d)) {
    out += "-0";
    return {};
  }
  platform::json::appendNumber(out, d);
  return {};
}

void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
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

// Sorts each object's members by key in UTF-16 order and drops all but the
// last occurrence of a repeated key. The sort is stable, so within a run of
// equal keys the input order is kept and the last one is the one to keep.
void sortMembers(std::vector<Member>& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return lessUTF16(a.key, b.key); });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
}

// Writes the tree without recursion: one frame per open array or object.
Error writeTree(std::string& out, Tree& tree) {
  struct Frame {
    Node* node;
    std::size_t next;
  };
  std::vector<Frame> stack;

  auto open = [&](Node& n) -> Error {
    switch (n.kind) {
      case Kind::Null: out += "null"; break;
      case Kind::True: out += "true"; break;
      case Kind::False: out += "false"; break;
      case Kind::Number: return writeNumber(out, n.number);
      case Kind::String: writeString(out, n.text); break;
      case Kind::Array:
        out += '[';
        stack.push_back({&n, 0});
        break;
      case Kind::Object:
        sortMembers(n.members);
        out += '{';
        stack.push_back({&n, 0});
        break;
    }
    return {};
  };

  if (Error e = open(tree.nodes[tree.root])) return e;
  while (!stack.empty()) {
    Frame& f = stack.back();
    Node& n = *f.node;
    bool isObject = n.kind == Kind::Object;
    std::size_t count = isObject ? n.members.size() : n.items.size();
    if (f.next == count) {
      out += isObject ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += ',';
    std::uint32_t child;
    if (isObject) {
      writeString(out, n.members[f.next].key);
      out += ':';
      child = n.members[f.next].value;
    } else {
      child = n.items[f.next];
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
