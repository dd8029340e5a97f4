#include "pkg/converter/converter.hpp"

#include "pkg/converter/lexer.hpp"
#include "pkg/converter/mapper.hpp"
#include "pkg/converter/parser.hpp"

namespace ostrel::converter {

ConvertOutcome Convert(std::string_view dockerfile) {
  // Only instruction tokens reach the parser, so blank and comment lines are
  // counted but never built.
  bool anyToken = false;
  std::vector<Token> tokens = NewLexer(dockerfile).TokenizeInstructions(anyToken);
  if (!anyToken) return ConversionError{kCodeEmptyDockerfile, "Dockerfile appears to be empty", 0};

  Parser parser = NewParser(std::move(tokens));
  auto stages = parser.Parse();
  if (!stages) return ConversionError{kCodeParseError, stages.error().message(), 0};

  return NewMapper(std::move(*stages), parser.GlobalArgs()).Map();
}

}  // namespace ostrel::converter
