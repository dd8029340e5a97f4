// Side-by-side check of the lexer against the npm parser dockerfile-ast over
// the Dockerfile corpus, on the part of the format both dialects share:
// which instructions there are, their keywords, their first lines, and the
// text each one covers across continuation lines.
//
// The peer's view is written by tests/peers/dockerfile_ast_view.js (a ctest
// fixture) to the file named by DOCKERFILE_AST_VIEW.
//
// Left out as dialect differences: files with parser directives; instructions
// whose continuation holds a blank or comment line (the peer reads on, this
// lexer ends the instruction there); lines whose first word is no keyword.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "pkg/converter/lexer.hpp"
#include "pkg/converter/text.hpp"

namespace ostrel::converter {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// White-space runs as one space, the ends trimmed.
std::string collapse(std::string_view s) {
  std::string out;
  for (std::string_view w : splitFields(s)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

struct Seen {
  std::string keyword;
  std::int64_t line;
  std::string text;  // collapsed
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.line << " " << s.keyword << " [" << s.text << "]";
}

bool hasBreakInContinuation(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::string_view t = trimSpace(line);
    if (t.empty() || t.front() == '#') return true;
  }
  return false;
}

TEST(DockerfileAstPeerTest, InstructionsMatchOnTheSharedDialect) {
  const char* viewPath = std::getenv("DOCKERFILE_AST_VIEW");
  const char* sourceDir = std::getenv("OSTREL_SOURCE_DIR");
  ASSERT_NE(viewPath, nullptr) << "DOCKERFILE_AST_VIEW is not set (run through ctest)";
  ASSERT_NE(sourceDir, nullptr);
  auto view = nlohmann::json::parse(readFile(viewPath), nullptr, false);
  ASSERT_TRUE(view.is_object()) << "no peer view at " << viewPath;
  ASSERT_GE(view.size(), 10u);

  static const RE2 lineContinuation(R"(\\[ \t]*\n)");
  std::size_t compared = 0;
  for (const auto& [file, peer] : view.items()) {
    if (peer["directives"].get<int>() > 0) continue;
    std::vector<Seen> theirs;
    std::vector<std::pair<std::int64_t, std::int64_t>> skipped;  // line ranges left out
    for (const auto& ins : peer["instructions"]) {
      std::string text = ins["text"].get<std::string>();
      const auto start = ins["start"].get<std::int64_t>(), end = ins["end"].get<std::int64_t>();
      if (!isValidInstruction(ins["keyword"].get<std::string>()) || hasBreakInContinuation(text)) {
        skipped.emplace_back(start, end);
        continue;
      }
      RE2::GlobalReplace(&text, lineContinuation, " ");
      theirs.push_back({ins["keyword"].get<std::string>(), start, collapse(text)});
    }

    const std::string content = readFile(std::string(sourceDir) + "/pkg/converter/testdata/corpus/" + file);
    std::vector<Seen> ours;
    for (const Token& t : NewLexer(content).Tokenize()) {
      if (t.Type != TokenInstruction || !isValidInstruction(t.Instruction)) continue;
      bool inSkipped = false;
      for (const auto& [from, to] : skipped) inSkipped = inSkipped || (t.Line >= from && t.Line <= to);
      if (!inSkipped) ours.push_back({t.Instruction, t.Line, collapse(t.Raw)});
    }
    EXPECT_EQ(ours, theirs) << file;
    compared += ours.size();
  }
  EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace ostrel::converter
