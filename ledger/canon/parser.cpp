#include "ledger/canon/parser.hpp"

#include "ledger/canon/utf.hpp"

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
  Parser(std::string_view doc, int maxDepth) : s_(doc), maxDepth_(maxDepth) {}

  Result<Tree> run();

 private:
  // What the next token may be.
  enum class Expect { Value, FirstItem, FirstKey, Key, AfterValue };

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
  std::uint32_t newNode(Kind k) {
    tree_.nodes.emplace_back().kind = k;
    return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
  }
  // Adds a finished value to the open container, or makes it the root.
  void attach(std::uint32_t idx) {
    if (stack_.empty()) {
      tree_.root = idx;
      done_ = true;
      return;
    }
    Node& parent = tree_.nodes[stack_.back()];
    if (parent.kind == Kind::Array) {
      parent.items.push_back(idx);
    } else {
      parent.members.push_back({std::move(pendingKeys_.back()), idx});
    }
  }
  void close() {
    std::uint32_t idx = stack_.back();
    stack_.pop_back();
    if (tree_.nodes[idx].kind == Kind::Object) pendingKeys_.pop_back();
    attach(idx);
  }

  Error scalar();
  Error string(std::string& out);
  Error number();
  Error literal(std::string_view word, Kind k);
  bool readHex4(std::size_t at, char32_t& out) const;

  std::string_view s_;
  int maxDepth_;
  std::size_t pos_ = 0;
  Tree tree_;
  std::vector<std::uint32_t> stack_;       // open arrays and objects
  std::vector<std::string> pendingKeys_;   // key of the member being read, per open object
  bool done_ = false;
};

Result<Tree> Parser::run() {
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
          stack_.push_back(newNode(c == '{' ? Kind::Object : Kind::Array));
          if (c == '{') pendingKeys_.emplace_back();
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
        if (Error e = string(pendingKeys_.back())) return e;
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != ':') return unexpected("after object key");
        ++pos_;
        expect = Expect::Value;
        break;
      case Expect::AfterValue: {
        bool inObject = tree_.nodes[stack_.back()].kind == Kind::Object;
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
      std::uint32_t idx = newNode(Kind::String);
      std::string text;
      if (Error e = string(text)) return e;
      tree_.nodes[idx].text = std::move(text);
      attach(idx);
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
  std::uint32_t idx = newNode(Kind::Number);
  tree_.nodes[idx].number = s_.substr(start, pos_ - start);
  attach(idx);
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

// Reads the string literal at pos_ (which holds '"') into `out`.
Error Parser::string(std::string& out) {
  out.clear();
  ++pos_;
  std::size_t run = pos_;  // start of bytes to copy as they are
  while (true) {
    if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++pos_;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len;
      char32_t cp = decodeUTF8(s_, pos_, len);
      if (cp == kReplacement && len == 1) {
        out.append(s_.data() + run, pos_ - run);
        appendUTF8(out, kReplacement);
        run = pos_ + 1;
      }
      pos_ += len;
      continue;
    }
    out.append(s_.data() + run, pos_ - run);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) return unexpected("in string literal");
    // Escape sequence.
    if (pos_ + 1 >= s_.size()) return Error("unexpected end of JSON input");
    char e = s_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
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
            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          } else {
            appendUTF8(out, kReplacement);  // the next escape, if any, is read on its own
          }
        } else if (isLowSurrogate(u)) {
          appendUTF8(out, kReplacement);
        } else {
          appendUTF8(out, u);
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
