#include "pkg/converter/lexer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "pkg/converter/text.hpp"

namespace ostrel::converter {
namespace {

constexpr std::array<std::string_view, 18> kKeywords = {
    "ADD", "ARG", "CMD", "COPY", "ENTRYPOINT", "ENV", "EXPOSE", "FROM", "HEALTHCHECK",
    "LABEL", "MAINTAINER", "ONBUILD", "RUN", "SHELL", "STOPSIGNAL", "USER", "VOLUME", "WORKDIR"};

// Joins the logical line that starts at lines[start]: each line that ends in a
// backslash (after trailing white space) continues onto the next. Returns the
// joined text and the index of the line after the last one joined.
std::pair<std::string, std::size_t> joinContinuations(const std::vector<std::string_view>& lines,
                                                      std::size_t start) {
  std::string joined;
  std::size_t i = start;
  while (i < lines.size()) {
    if (i > start) joined += ' ';
    std::string_view stripped = trimRightSpace(lines[i]);
    if (stripped.empty() || stripped.back() != '\\') {
      joined += lines[i];
      return {std::move(joined), i + 1};
    }
    stripped.remove_suffix(1);
    joined += stripped;
    ++i;
  }
  return {std::move(joined), i};  // the content ended inside a continuation
}

struct KeywordAndArgs {
  std::string keyword;  // upper-cased
  std::string_view args;
};

// Splits a logical line into its keyword and arguments. A line of one word is
// taken as a keyword whatever it is; longer lines only with a known keyword.
std::optional<KeywordAndArgs> parseInstruction(std::string_view joined) {
  std::string_view text = trimSpace(joined);
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::size_t n = spaceLengthAt(text, i)) {
      std::string keyword = toUpperASCII(text.substr(0, i));
      if (!isValidInstruction(keyword)) return std::nullopt;
      return KeywordAndArgs{std::move(keyword), trimSpace(text.substr(i + n))};
    }
  }
  return KeywordAndArgs{toUpperASCII(text), {}};
}

}  // namespace

bool isValidInstruction(std::string_view word) {
  std::string upper = toUpperASCII(word);
  for (std::string_view k : kKeywords) {
    if (upper == k) return true;
  }
  return false;
}

Lexer::Lexer(std::string_view content) {
  lines.reserve(static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
}

Lexer NewLexer(std::string_view content) { return Lexer(content); }

std::vector<Token> Lexer::Tokenize() {
  bool anyToken = false;
  scan(false, anyToken);
  return std::move(tokens);  // rebuilt from the first line on the next call
}

std::vector<Token> Lexer::TokenizeInstructions(bool& anyToken) {
  scan(true, anyToken);
  return std::move(tokens);
}

void Lexer::scan(bool instructionsOnly, bool& anyToken) {
  tokens.clear();
  tokens.reserve(lines.size());  // at most one token per line; untouched capacity costs no memory
  anyToken = false;
  pos = 0;
  while (pos < lines.size()) {
    const auto lineNo = static_cast<std::int64_t>(pos) + 1;
    std::string_view trimmed = trimSpace(lines[pos]);
    if (trimmed.empty() || trimmed.front() == '#') {
      anyToken = true;
      if (!instructionsOnly) {
        if (trimmed.empty()) {
          tokens.push_back(Token{TokenBlankLine, "", "", lineNo, std::string(lines[pos])});
        } else {
          tokens.push_back(Token{TokenComment, "", std::string(trimmed), lineNo, std::string(lines[pos])});
        }
      }
      ++pos;
      continue;
    }
    auto [joined, next] = joinContinuations(lines, pos);
    pos = next;
    if (auto parsed = parseInstruction(joined)) {
      anyToken = true;
      std::string args(parsed->args);
      // The parser never reads Raw: an instruction-only scan keeps no second copy of the line.
      tokens.push_back(Token{TokenInstruction, std::move(parsed->keyword), std::move(args), lineNo,
                             instructionsOnly ? std::string() : std::move(joined)});
    }
  }
}

}  // namespace ostrel::converter
