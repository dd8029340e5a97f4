#include "ledger/canon/parser.hpp"

#include "ledger/canon/scan.hpp"
#include "ledger/canon/utf.hpp"

#include <cstring>
#include <string>

namespace ostrel::ledger::canon {
namespace {

using platform::Error;
using platform::Result;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

class Parser {
 public:
  Parser(std::string_view doc, int maxDepth) : s_(doc), maxDepth_(maxDepth) {
    // About one node per 8 bytes of a typical document and one member or
    // element per 16, so that growing rarely moves them; only the part used
    // is ever touched.
    tree_.nodes.reserve(doc.size() / 8 + 4);
    tree_.members.reserve(doc.size() / 16 + 4);
    tree_.items.reserve(doc.size() / 16 + 4);
  }

  Result<Tree> run();

 private:
  // What the next token may be.
  enum class Expect { Value, FirstItem, FirstKey, Key, AfterValue };

  // An array or object being read: its children so far are the pending ones
  // from `pending` on; they move to the tree's arrays when it closes.
  struct Open {
    std::uint32_t node;
    std::uint32_t pending;
    bool object;
  };

  Error fail(std::string_view what) const {
    return Error(std::string(what) + " at offset " + std::to_string(pos_));
  }
  Error unexpected(std::string_view context) const {
    if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
    std::string c = static_cast<unsigned char>(s_[pos_]) < 0x20 || static_cast<unsigned char>(s_[pos_]) >= 0x80
                        ? "byte " + std::to_string(static_cast<unsigned char>(s_[pos_]))
                        : "character '" + std::string(1, s_[pos_]) + "'";
    return fail("invalid " + c + " " + std::string(context));
  }

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  std::uint32_t newNode(Kind k, std::string_view text = {}) {
    Node& n = tree_.nodes.emplace_back();
    n.kind = k;
    n.size = static_cast<std::uint32_t>(text.size());
    n.text = text.data();
    return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
  }
  // Adds a finished value to the open container, or makes it the root.
  void attach(std::uint32_t idx) {
    if (stack_.empty()) {
      tree_.root = idx;
      done_ = true;
    } else if (stack_.back().object) {
      pendingMembers_.back().value = idx;
    } else {
      pendingItems_.push_back(idx);
    }
  }
  void open(Kind k) {
    const bool object = k == Kind::Object;
    const std::size_t pending = object ? pendingMembers_.size() : pendingItems_.size();
    stack_.push_back({newNode(k), static_cast<std::uint32_t>(pending), object});
  }
  void close() {
    const Open o = stack_.back();
    stack_.pop_back();
    Node& n = tree_.nodes[o.node];
    if (o.object) {
      n.first = static_cast<std::uint32_t>(tree_.members.size());
      n.size = static_cast<std::uint32_t>(pendingMembers_.size() - o.pending);
      tree_.members.insert(tree_.members.end(), pendingMembers_.begin() + o.pending, pendingMembers_.end());
      pendingMembers_.resize(o.pending);
    } else {
      n.first = static_cast<std::uint32_t>(tree_.items.size());
      n.size = static_cast<std::uint32_t>(pendingItems_.size() - o.pending);
      tree_.items.insert(tree_.items.end(), pendingItems_.begin() + o.pending, pendingItems_.end());
      pendingItems_.resize(o.pending);
    }
    attach(o.node);
  }

  Error scalar();
  Error string(std::string_view& out);
  Error number();
  Error literal(std::string_view word, Kind k);
  bool readHex4(std::size_t at, char32_t& out) const;
  char* decodedEnd();

  std::string_view s_;
  int maxDepth_;
  std::size_t pos_ = 0;
  Tree tree_;
  char* decodedEnd_ = nullptr;                // end of the decoded texts so far
  std::vector<Open> stack_;                   // open arrays and objects
  std::vector<std::uint32_t> pendingItems_;   // elements of the open arrays
  std::vector<Member> pendingMembers_;        // members of the open objects, the last one being read
  bool done_ = false;
};

Result<Tree> Parser::run() {
  // Texts and counts are 32-bit, and a decoded text can be three times the
  // size of its literal.
  if (s_.size() >= (std::size_t{1} << 30)) return Error("document too large");
  Expect expect = Expect::Value;
  while (!done_) {
    skipSpace();
    switch (expect) {
      case Expect::FirstItem:
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          close();
          expect = Expect::AfterValue;
          break;
        }
        [[fallthrough]];
      case Expect::Value: {
        if (pos_ >= s_.size()) return unexpected("");
        char c = s_[pos_];
        if (c == '{' || c == '[') {
          if (static_cast<int>(stack_.size()) >= maxDepth_) return fail("exceeded max depth");
          ++pos_;
          open(c == '{' ? Kind::Object : Kind::Array);
          expect = c == '{' ? Expect::FirstKey : Expect::FirstItem;
          break;
        }
        if (Error e = scalar()) return e;
        expect = Expect::AfterValue;
        break;
      }
      case Expect::FirstKey:
        if (pos_ < s_.size() && s_[pos_] == '}') {
          ++pos_;
          close();
          expect = Expect::AfterValue;
          break;
        }
        [[fallthrough]];
      case Expect::Key:
        if (pos_ >= s_.size() || s_[pos_] != '"') return unexpected("looking for beginning of object key string");
        {
          std::string_view key;
          if (Error e = string(key)) return e;
          pendingMembers_.push_back({key.data(), static_cast<std::uint32_t>(key.size()), 0});
        }
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != ':') return unexpected("after object key");
        ++pos_;
        expect = Expect::Value;
        break;
      case Expect::AfterValue: {
        const bool inObject = stack_.back().object;
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          expect = inObject ? Expect::Key : Expect::Value;
        } else if (pos_ < s_.size() && s_[pos_] == (inObject ? '}' : ']')) {
          ++pos_;
          close();
        } else {
          return unexpected(inObject ? "after object key:value pair" : "after array element");
        }
        break;
      }
    }
  }
  return std::move(tree_);
}

Error Parser::scalar() {
  char c = s_[pos_];
  switch (c) {
    case '"': {
      std::string_view text;
      if (Error e = string(text)) return e;
      attach(newNode(Kind::String, text));
      return {};
    }
    case 't': return literal("true", Kind::True);
    case 'f': return literal("false", Kind::False);
    case 'n': return literal("null", Kind::Null);
    default:
      if (c == '-' || isDigit(c)) return number();
      return unexpected("looking for beginning of value");
  }
}

Error Parser::literal(std::string_view word, Kind k) {
  for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
    if (pos_ >= s_.size() || s_[pos_] != word[i]) return unexpected("in literal " + std::string(word));
  }
  attach(newNode(k));
  return {};
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
Error Parser::number() {
  std::size_t start = pos_;
  auto digits = [&] {
    std::size_t from = pos_;
    while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
    return pos_ > from;
  };
  if (s_[pos_] == '-') ++pos_;
  if (pos_ < s_.size() && s_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    return unexpected("in numeric literal");
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (!digits()) return unexpected("after decimal point in numeric literal");
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (!digits()) return unexpected("in exponent of numeric literal");
  }
  attach(newNode(Kind::Number, s_.substr(start, pos_ - start)));
  return {};
}

bool Parser::readHex4(std::size_t at, char32_t& out) const {
  if (at + 4 > s_.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int v = hexValue(s_[at + i]);
    if (v < 0) return false;
    out = (out << 4) | static_cast<char32_t>(v);
  }
  return true;
}

// Where the next decoded text goes. The buffer is made on first use with
// room for three bytes per byte of the document, the most any text can grow
// to (an invalid byte becomes the three bytes of U+FFFD), so the views into
// it never move.
char* Parser::decodedEnd() {
  if (!tree_.decoded) {
    tree_.decoded = std::make_unique_for_overwrite<char[]>(3 * s_.size());
    decodedEnd_ = tree_.decoded.get();
  }
  return decodedEnd_;
}

// Reads the string literal at pos_ (which holds '"') into `out`: a view of
// the document when the text needs no change, else of its decoded copy.
Error Parser::string(std::string_view& out) {
  ++pos_;
  const std::size_t start = pos_;
  std::size_t run = pos_;  // start of bytes to copy as they are
  char* d = nullptr;       // the decoded copy, once the text needs one
  auto flush = [&](std::size_t end) {
    if (d == nullptr) d = decodedEnd();
    std::memcpy(d, s_.data() + run, end - run);
    d += end - run;
  };
  while (true) {
    pos_ = skipPlain(s_.data(), pos_, s_.size(), true);
    if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c >= 0x80) {
      std::size_t len;
      char32_t cp = decodeUTF8(s_, pos_, len);
      if (cp == kReplacement && len == 1) {
        flush(pos_);
        d = writeUTF8(d, kReplacement);
        run = pos_ + 1;
      }
      pos_ += len;
      continue;
    }
    if (c == '"') {
      if (d == nullptr) {
        out = s_.substr(start, pos_ - start);
      } else {
        flush(pos_);
        out = std::string_view(decodedEnd_, static_cast<std::size_t>(d - decodedEnd_));
        decodedEnd_ = d;
      }
      ++pos_;
      return {};
    }
    if (c < 0x20) return unexpected("in string literal");
    // Escape sequence.
    flush(pos_);
    if (pos_ + 1 >= s_.size()) return Error("unexpected end of JSON input");
    char e = s_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': *d++ = '"'; break;
      case '\\': *d++ = '\\'; break;
      case '/': *d++ = '/'; break;
      case 'b': *d++ = '\b'; break;
      case 'f': *d++ = '\f'; break;
      case 'n': *d++ = '\n'; break;
      case 'r': *d++ = '\r'; break;
      case 't': *d++ = '\t'; break;
      case 'u': {
        char32_t u;
        if (!readHex4(pos_, u)) {
          pos_ -= 2;
          return fail("invalid \\u escape in string literal");
        }
        pos_ += 4;
        if (isHighSurrogate(u)) {
          char32_t low;
          if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u' && readHex4(pos_ + 2, low) &&
              isLowSurrogate(low)) {
            pos_ += 6;
            d = writeUTF8(d, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          } else {
            d = writeUTF8(d, kReplacement);  // the next escape, if any, is read on its own
          }
        } else if (isLowSurrogate(u)) {
          d = writeUTF8(d, kReplacement);
        } else {
          d = writeUTF8(d, u);
        }
        break;
      }
      default:
        pos_ -= 1;
        return unexpected("in string escape code");
    }
    run = pos_;
  }
}

}  // namespace

Result<Tree> parseFirstValue(std::string_view doc, int maxDepth) { return Parser(doc, maxDepth).run(); }

}  // namespace ostrel::ledger::canon
