#include "pkg/converter/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::converter {
namespace {

// A compact view of one token: type, keyword, value, line.
struct Tok {
  TokenType type;
  std::string instruction;
  std::string value;
  std::int64_t line;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.type << ", \"" << t.instruction << "\", \"" << t.value << "\", " << t.line << "}";
}

std::vector<Tok> tokenize(const std::string& text) {
  std::vector<Tok> out;
  for (const Token& t : NewLexer(text).Tokenize()) out.push_back({t.Type, t.Instruction, t.Value, t.Line});
  return out;
}

struct Case {
  const char* name;
  std::string text;
  std::vector<Tok> want;
};

TEST(LexerTest, Tokenize) {
  const Case cases[] = {
      {"empty text gives no tokens", "", {}},
      {"blank and comment lines",
       "\n  # note  \n",
       {{TokenBlankLine, "", "", 1}, {TokenComment, "", "# note", 2}}},
      {"lower-case keyword, CRLF endings, no final terminator",
       "from node AS Web\r\nrun make\r",
       {{TokenInstruction, "FROM", "node AS Web", 1}, {TokenInstruction, "RUN", "make", 2}}},
      {"continuation joins with one space and keeps the first line number",
       "FROM a\nRUN apt-get update \\\n    && make\n",
       {{TokenInstruction, "FROM", "a", 1}, {TokenInstruction, "RUN", "apt-get update      && make", 2}}},
      {"a comment line inside a continuation ends it",
       "RUN a \\\n# c\nRUN b\n",
       {{TokenInstruction, "RUN", "a  # c", 1}, {TokenInstruction, "RUN", "b", 3}}},
      {"a blank line ends a continuation; the next indented word is its own instruction",
       "RUN a \\\n\n  b\n",
       {{TokenInstruction, "RUN", "a", 1}, {TokenInstruction, "B", "", 3}}},
      {"continuation open at the end of the text",
       "RUN a \\\n  b \\",
       {{TokenInstruction, "RUN", "a    b", 1}}},
      {"single words become instructions whatever they are; unknown words with arguments vanish",
       "ONBUILD\nfoobar\nFOOBAR x\n",
       {{TokenInstruction, "ONBUILD", "", 1}, {TokenInstruction, "FOOBAR", "", 2}}},
      {"only unknown words with arguments: no token at all", "FOOBAR x\nfoo bar baz\n", {}},
      {"Unicode white space separates the keyword and is trimmed",
       "RUN\u00a0echo hi\u3000\n\u2003ENV A=1\n",
       {{TokenInstruction, "RUN", "echo hi", 1}, {TokenInstruction, "ENV", "A=1", 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenize(c.text), c.want) << c.name;

    // The instructions-only road gives the same instruction tokens.
    std::vector<Tok> instructions;
    for (const Tok& t : c.want) {
      if (t.type == TokenInstruction) instructions.push_back(t);
    }
    bool anyToken = false;
    std::vector<Tok> got;
    for (const Token& t : NewLexer(c.text).TokenizeInstructions(anyToken)) {
      got.push_back({t.Type, t.Instruction, t.Value, t.Line});
    }
    EXPECT_EQ(got, instructions) << c.name;
    EXPECT_EQ(anyToken, !c.want.empty()) << c.name;
  }
}

TEST(LexerTest, RawKeepsTheLineAsRead) {
  auto tokens = NewLexer("  # c  \nRUN a \\\n  b\n").Tokenize();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].Raw, "  # c  ");
  EXPECT_EQ(tokens[1].Raw, "RUN a    b");
}

TEST(LexerTest, TokenizeTwiceGivesTheSameList) {
  Lexer lexer = NewLexer("FROM a\nRUN b\n# c\n");
  auto first = lexer.Tokenize();
  auto second = lexer.Tokenize();
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i].Raw, first[i].Raw);
    EXPECT_EQ(second[i].Line, first[i].Line);
  }
}

// A line longer than 64 KiB must not end the reading: later lines still count.
TEST(LexerTest, LongLinesAreReadWhole) {
  const std::string longValue(200'000, 'x');
  const std::string text = "FROM a\nENV LONG=" + longValue + "\nCMD run\n";
  auto tokens = NewLexer(text).Tokenize();
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].Value, "LONG=" + longValue);
  EXPECT_EQ(tokens[2].Instruction, "CMD");
  EXPECT_EQ(tokens[2].Line, 3);

  const std::string longFirst = "RUN " + longValue + "\nFROM a\n";
  auto first = NewLexer(longFirst).Tokenize();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].Instruction, "FROM");
}

TEST(LexerTest, IsValidInstruction) {
  for (const char* word : {"FROM", "from", "Healthcheck", "ONBUILD", "STOPSIGNAL", "workdir"}) {
    EXPECT_TRUE(isValidInstruction(word)) << word;
  }
  for (const char* word : {"", "FOOBAR", "FROMX", "RUN "}) {
    EXPECT_FALSE(isValidInstruction(word)) << word;
  }
}

}  // namespace
}  // namespace ostrel::converter
