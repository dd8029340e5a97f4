#include "pkg/converter/parser.hpp"

#include <charconv>
#include <initializer_list>
#include <optional>

#include <re2/re2.h>

#include "pkg/converter/text.hpp"

namespace ostrel::converter {
namespace {

using platform::Error;

// The FROM arguments: platform, the image reference (groups 2 to 4, which
// together cover the reference word), and the alias. Unanchored at the start:
// the leftmost match wins, so with trailing words the match starts at the last.
// Matched byte-wise (Latin-1), so that \S takes every byte that is no ASCII
// white space, whatever the encoding of the text.
const RE2& fromRegex() {
  static const RE2 re(R"re((?i)(?:--platform=(\S+)\s+)?(\S+?)(?::(\S+?))?(?:@(\S+))?\s*(?:AS\s+(\S+))?$)re",
                      RE2::Latin1);
  return re;
}

// Splits an image reference into name, tag and digest: the digest follows the
// first "@", the tag the last ":" of the last path element, and everything
// before (registry host and port included) is the name.
void splitReference(std::string_view ref, FromInstruction& out) {
  if (std::size_t at = ref.find('@'); at != std::string_view::npos) {
    out.Digest = std::string(ref.substr(at + 1));
    ref = ref.substr(0, at);
  }
  std::size_t colon = ref.rfind(':');
  std::size_t slash = ref.rfind('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    out.Tag = std::string(ref.substr(colon + 1));
    ref = ref.substr(0, colon);
  }
  out.Image = std::string(ref);
}

// A decimal integer from the start of `s`: an optional sign, then digits up to
// the first other character. nullopt when there are no digits or it overflows.
std::optional<std::int64_t> scanInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return negative ? -value : value;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// extractFlag over views, so that taking many flags in a row copies nothing.
std::pair<std::string_view, std::string_view> splitFlag(std::string_view text, std::string_view prefix) {
  if (!startsWith(text, prefix)) return {{}, text};
  text.remove_prefix(prefix.size());
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), text.substr(space + 1)};
}

}  // namespace

Parser::Parser(std::vector<Token> t) : tokens(std::move(t)) {}

Parser NewParser(std::vector<Token> tokens) { return Parser(std::move(tokens)); }

platform::Result<StageList> Parser::Parse() {
  stages.clear();
  // Instructions per stage, so that each stage's list is allocated once.
  std::vector<std::size_t> stageSizes;
  for (const Token& tok : tokens) {
    if (tok.Type != TokenInstruction) continue;
    if (tok.Instruction == "FROM") {
      stageSizes.push_back(1);
    } else if (!stageSizes.empty()) {
      ++stageSizes.back();
    }
  }
  for (Token& tok : tokens) {
    if (tok.Type != TokenInstruction) continue;
    if (tok.Instruction == "FROM") {
      FromInstruction from = parseFrom(tok.Value);
      auto stage = std::make_shared<Stage>();
      stage->Index = static_cast<std::int64_t>(stages.size());
      stage->Instructions.reserve(stageSizes[stages.size()]);
      stage->Name = from.Alias.empty() ? "stage-" + std::to_string(stage->Index) : from.Alias;
      stage->BaseImage = from.Image;
      stage->Platform = from.Platform;
      stage->Instructions.push_back(
          Instruction{std::move(tok.Instruction), std::move(tok.Value), tok.Line, std::move(from)});
      stages.push_back(std::move(stage));
      continue;
    }
    if (stages.empty()) {
      if (tok.Instruction == "ARG") {
        auto [name, value] = parseArgValue(tok.Value);
        args[std::move(name)] = std::move(value);
      }
      continue;  // anything else before the first FROM is dropped
    }
    Instruction in{std::move(tok.Instruction), std::move(tok.Value), tok.Line, std::monostate{}};
    if (in.Type == "RUN") {
      in.Parsed = parseRun(in.Args);
    } else if (in.Type == "COPY" || in.Type == "ADD") {
      in.Parsed = parseCopy(in.Args, in.Type == "ADD");
    } else if (in.Type == "EXPOSE") {
      in.Parsed = parseExpose(in.Args);
    } else if (in.Type == "HEALTHCHECK") {
      in.Parsed = parseHealthcheck(in.Args);
    }
    stages.back()->Instructions.push_back(std::move(in));
  }
  // The tokens' texts now live in the instructions: what is left goes at once,
  // not with the parser.
  std::vector<Token>().swap(tokens);
  if (stages.empty()) return Error(kNoFromError);
  return stages;
}

FromInstruction parseFrom(std::string_view args) {
  FromInstruction out;
  const std::string_view text = trimSpace(args);
  re2::StringPiece platform, image, tag, digest, alias;
  if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), fromRegex(), &platform, &image, &tag, &digest,
                        &alias)) {
    const char* end = image.data() + image.size();
    for (re2::StringPiece g : {tag, digest}) {
      if (g.data() != nullptr) end = g.data() + g.size();
    }
    splitReference(std::string_view(image.data(), static_cast<std::size_t>(end - image.data())), out);
    out.Platform = std::string(platform.data(), platform.size());
    out.Alias = std::string(alias.data(), alias.size());
  } else {
    out.Image = std::string(text);
  }
  if (out.Tag.empty() && out.Digest.empty()) out.Tag = "latest";
  return out;
}

std::pair<std::string, std::string> extractFlag(std::string_view text, std::string_view prefix) {
  auto [value, rest] = splitFlag(text, prefix);
  return {std::string(value), std::string(rest)};
}

CopyInstruction parseCopy(std::string_view args, bool isAdd) {
  CopyInstruction out;
  out.IsAdd = isAdd;
  std::string_view rest = trimSpace(args);
  const std::pair<std::string_view, std::string*> flags[] = {
      {"--from=", &out.From}, {"--chown=", &out.Chown}, {"--chmod=", &out.Chmod}};
  for (bool found = true; found;) {
    found = false;
    for (const auto& [prefix, target] : flags) {
      if (!startsWith(rest, prefix)) continue;
      auto [value, after] = splitFlag(rest, prefix);
      *target = std::string(value);
      rest = trimSpace(after);
      found = true;
    }
  }
  std::vector<std::string> words = splitSpaceRespectingQuotes(rest);
  if (words.empty()) return out;
  out.Dest = std::move(words.back());
  words.pop_back();
  out.Sources = std::move(words);
  return out;
}

RunInstruction parseRun(std::string_view args) {
  RunInstruction out;
  std::string_view text = trimSpace(args);
  if (startsWith(text, "--mount=")) {
    auto [mount, rest] = splitFlag(text, "--mount=");
    out.Mount = std::string(mount);
    out.Commands = splitRunCommands(rest);
    return out;
  }
  out.Commands = splitRunCommands(args);
  return out;
}

ExposeInstruction parseExpose(std::string_view args) {
  ExposeInstruction out;
  for (std::string_view word : splitFields(args)) {
    PortExpose port{0, "tcp"};
    std::string_view number = word;
    if (std::size_t slash = word.find('/'); slash != std::string_view::npos) {
      number = word.substr(0, slash);
      port.Protocol = toLowerASCII(word.substr(slash + 1));
    }
    std::optional<std::int64_t> scanned = scanInt(number);
    if (!scanned || *scanned <= 0 || *scanned > 65535) continue;  // no port that can be bound
    port.Port = *scanned;
    out.Ports.push_back(std::move(port));
  }
  return out;
}

HealthcheckInstruction parseHealthcheck(std::string_view args) {
  HealthcheckInstruction out;
  std::string_view rest = trimSpace(args);
  if (rest == "NONE") {
    out.Disabled = true;
    return out;
  }
  std::string retries;
  const std::pair<std::string_view, std::string*> options[] = {{"--interval=", &out.Interval},
                                                               {"--timeout=", &out.Timeout},
                                                               {"--start-period=", &out.StartPeriod},
                                                               {"--retries=", &retries}};
  for (bool found = true; found;) {
    found = false;
    for (const auto& [prefix, target] : options) {
      if (!startsWith(rest, prefix)) continue;
      auto [value, after] = splitFlag(rest, prefix);
      *target = std::string(value);
      if (target == &retries) out.Retries = scanInt(retries).value_or(0);
      rest = trimSpace(after);
      found = true;
      break;
    }
  }
  if (startsWith(rest, "CMD ")) out.Test.emplace_back(trimSpace(rest.substr(4)));
  return out;
}

std::pair<std::string, std::string> parseArgValue(std::string_view args) {
  std::size_t eq = args.find('=');
  if (eq == std::string_view::npos) return {std::string(trimSpace(args)), ""};
  return {std::string(trimSpace(args.substr(0, eq))), std::string(trimSpace(args.substr(eq + 1)))};
}

std::vector<std::string> splitSpaceRespectingQuotes(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> splitRunCommands(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    std::size_t sep = text.find("&&");
    std::string_view piece = trimSpace(text.substr(0, sep));
    if (!piece.empty()) out.emplace_back(piece);
    if (sep == std::string_view::npos) break;
    text.remove_prefix(sep + 2);
  }
  return out;
}

}  // namespace ostrel::converter
