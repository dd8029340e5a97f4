#include "platform/json/raw.hpp"

#include <nlohmann/json.hpp>

namespace ostrel::platform::json {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index after the text literal that opens at `i`.
std::size_t skipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Steps over the escaped character so that \" does not end the literal.
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Index after the value that starts at `i`.
std::size_t skipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter covers both bracket kinds, and strings are skipped so brackets inside them are
    // ignored. For {"a":[1,"]"]} the depth goes 1, 2, back to 1 at ], then 0 at }, and the result
    // is the index after }.
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < s.size() && !isBlank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

std::size_t skipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && isBlank(s[i])) ++i;
  return i;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The text of a key literal (escapes decoded when it has any).
std::string keyText(std::string_view literal) {
  // A key without backslashes needs no decoding; dropping its quotes is enough.
  if (literal.find('\\') == std::string_view::npos) return std::string(literal.substr(1, literal.size() - 2));
  // Parses without a callback and with exceptions off; a result that is not a string yields an
  // empty name.
  auto v = nlohmann::json::parse(literal, nullptr, false);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string_view> rawMember(std::string_view text, std::string_view key) {
  std::size_t i = skipBlanks(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::optional<std::string_view> exact;
  std::optional<std::string> foldedKey;
  std::optional<std::string_view> folded;
  i = skipBlanks(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    std::size_t end = skipString(text, i);
    std::string name = keyText(text.substr(i, end - i));
    i = skipBlanks(text, end);
    if (i < text.size() && text[i] == ':') i = skipBlanks(text, i + 1);
    std::size_t valueEnd = skipValue(text, i);
    std::string_view value = text.substr(i, valueEnd - i);
    // A later exact match replaces an earlier one, so the last exact occurrence wins.
    if (name == key) {
      exact = value;
    } else if (foldedKey ? name == *foldedKey : equalFold(name, key)) {
      foldedKey = name;
      folded = value;
    }
    i = skipBlanks(text, valueEnd);
    if (i < text.size() && text[i] == ',') i = skipBlanks(text, i + 1);
  }
  return exact ? exact : folded;
}

void appendCompact(std::string& out, std::string_view raw) {
  out.reserve(out.size() + raw.size());
  bool inText = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (!inText) {
      if (isBlank(c)) continue;
      if (c == '"') inText = true;
      out += c;
      continue;
    }
    // Copies an escape pair verbatim, so an escaped quote does not leave text mode.
    if (c == '\\' && i + 1 < raw.size()) {
      out += c;
      out += raw[++i];
    } else if (c == '"') {
      inText = false;
      out += c;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
}

}  // namespace ostrel::platform::json
