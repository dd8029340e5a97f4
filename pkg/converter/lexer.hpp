// Dockerfile lexer: cuts the text into physical lines and turns them into one
// token per logical line (an instruction with its continuation lines, a
// comment, or a blank line).
//
// Dialect: 18 keywords, backslash continuation, lines starting with "#" are
// comments (no parser directives), no escape-character change, no variable
// substitution, no here-documents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel::converter {

enum TokenType : int {
  TokenInstruction = 0,
  TokenArgument = 1,
  TokenComment = 2,
  TokenContinuation = 3,
  TokenBlankLine = 4,
  TokenHeredoc = 5,
};

struct Token {
  TokenType Type = TokenInstruction;
  std::string Instruction;  // instruction: the keyword, upper-cased
  std::string Value;        // instruction: its argument text; comment: the trimmed line
  std::int64_t Line = 0;    // 1-based number of the first physical line
  std::string Raw;          // instruction: the joined logical line; others: the line as read
};

class Lexer {
 public:
  // Cuts `content` at each line feed (a carriage return before it, or at the
  // very end, is dropped). Lines of any length are read. The lexer keeps views
  // into `content`: it must outlive the lexer.
  explicit Lexer(std::string_view content);
  // A temporary std::string would die before the lexer that views it.
  template <class S>
    requires std::is_same_v<S, std::string>
  explicit Lexer(S&& content) = delete;

  // The tokens of every line, from the first; calling it again gives the same list.
  std::vector<Token> Tokenize();
  // The instruction tokens of Tokenize() only, without building the others
  // and with Raw left empty; `anyToken` tells whether Tokenize() would have
  // returned any token at all.
  std::vector<Token> TokenizeInstructions(bool& anyToken);

 private:
  void scan(bool instructionsOnly, bool& anyToken);

  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  std::vector<Token> tokens;
};

Lexer NewLexer(std::string_view content);
template <class S>
  requires std::is_same_v<S, std::string>
Lexer NewLexer(S&& content) = delete;

// True for the 18 keywords (the word compared upper-cased).
bool isValidInstruction(std::string_view word);

}  // namespace ostrel::converter
