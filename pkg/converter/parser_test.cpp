/*
 * Checks that the parser turns lexed Dockerfile text into stages and global build arguments, and
 * that each argument parser handles well-formed, odd and empty text. Most tests are tables: each
 * case feeds one string to a pure parser and compares every field, with the input string as the
 * failure message. Malformed input is expected to give empty or default fields, never an error.
 * The only failure checked is a text with no FROM.
 */
#include "pkg/converter/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::converter {
namespace {

using Strings = std::vector<std::string>;

// Runs the lexer and parser over one text. The build arguments are copied only after Parse, since
// Parse is what fills them.
platform::Result<StageList> parse(const std::string& text, ArgTable* args = nullptr) {
  Parser parser = NewParser(NewLexer(text).Tokenize());
  auto stages = parser.Parse();
  if (args != nullptr) *args = parser.GlobalArgs();
  return stages;
}

TEST(ParseFromTest, Table) {
  struct Case {
    const char* args;
    FromInstruction want;  // Image, Tag, Digest, Alias, Platform
  };
  // In "registry:5000/team/app:1.2" the lazy image group of the regex stops at the first colon.
  // parseFrom rejoins the image, tag and digest groups, and splitReference takes the tag after the
  // last colon that follows the last slash, giving "1.2". An empty text fails the regex, so Image
  // stays empty and Tag still becomes "latest".
  const Case cases[] = {
      {"node:18-alpine AS build", {"node", "18-alpine", "", "build", ""}},
      {"--platform=linux/amd64 ubuntu:22.04 as builder", {"ubuntu", "22.04", "", "builder", "linux/amd64"}},
      {"node AS Web", {"node", "latest", "", "Web", ""}},
      {"alpine@sha256:0123abcd", {"alpine", "", "sha256:0123abcd", "", ""}},
      {"img:1.0@sha256:0123abcd", {"img", "1.0", "sha256:0123abcd", "", ""}},
      // The registry port belongs to the image name; the tag follows the last path element.
      {"registry:5000/team/app:1.2", {"registry:5000/team/app", "1.2", "", "", ""}},
      {"registry:5000/team/app", {"registry:5000/team/app", "latest", "", "", ""}},
      {"localhost:5000/app@sha256:beef AS x", {"localhost:5000/app", "", "sha256:beef", "x", ""}},
      // With trailing words the match starts at the last one.
      {"node:18 AS build extra", {"extra", "latest", "", "", ""}},
      {"  $BASE_IMAGE  ", {"$BASE_IMAGE", "latest", "", "", ""}},
      {"", {"", "latest", "", "", ""}},
  };
  for (const Case& c : cases) {
    FromInstruction got = parseFrom(c.args);
    EXPECT_EQ(got.Image, c.want.Image) << c.args;
    EXPECT_EQ(got.Tag, c.want.Tag) << c.args;
    EXPECT_EQ(got.Digest, c.want.Digest) << c.args;
    EXPECT_EQ(got.Alias, c.want.Alias) << c.args;
    EXPECT_EQ(got.Platform, c.want.Platform) << c.args;
  }
}

TEST(ParserTest, StagesAndGlobalArgs) {
  ArgTable args;
  auto stages = parse(
      "ARG VERSION=1.0\nARG NOVALUE\nRUN dropped\nFROM golang:${VERSION}\nARG VERSION=2.0\nRUN make\n"
      "from alpine\nCOPY --from=stage-0 /out /bin/\n",
      &args);
  ASSERT_TRUE(stages.ok());
  // The ARG VERSION=2.0 inside the first stage does not change the global value, and ARG NOVALUE
  // gets an empty default.
  EXPECT_EQ(args, (ArgTable{{"NOVALUE", ""}, {"VERSION", "1.0"}}));
  ASSERT_EQ(stages->size(), 2u);

  const Stage& first = *(*stages)[0];
  EXPECT_EQ(first.Name, "stage-0");
  EXPECT_EQ(first.Index, 0);
  EXPECT_EQ(first.BaseImage, "golang");
  ASSERT_EQ(first.Instructions.size(), 3u);
  EXPECT_EQ(first.Instructions[0].Type, "FROM");
  // Build arguments are never substituted, so the tag keeps "${VERSION}" as written.
  EXPECT_EQ(std::get<FromInstruction>(first.Instructions[0].Parsed).Tag, "${VERSION}");
  EXPECT_EQ(first.Instructions[1].Type, "ARG");
  EXPECT_EQ(first.Instructions[1].Args, "VERSION=2.0");
  // An ARG inside a stage stays an ordinary instruction with no parsed form.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(first.Instructions[1].Parsed));
  EXPECT_EQ(std::get<RunInstruction>(first.Instructions[2].Parsed).Commands, Strings{"make"});
  // RUN make is the sixth line of the text; the dropped and global lines still count.
  EXPECT_EQ(first.Instructions[2].Line, 6);

  const Stage& second = *(*stages)[1];
  EXPECT_EQ(second.Name, "stage-1");
  EXPECT_EQ(second.Index, 1);
  // Instructions[1] is the COPY. Its --from names the first stage by its generated name, since
  // that stage has no alias.
  EXPECT_TRUE(std::get<CopyInstruction>(second.Instructions[1].Parsed).From == "stage-0");
}

TEST(ParserTest, NoFromFails) {
  for (const char* text : {"# only a comment\n\n", "RUN make\nARG X=1\n"}) {
    auto stages = parse(text);
    ASSERT_FALSE(stages.ok()) << text;
    EXPECT_EQ(stages.error().message(), "no FROM instruction found — is this a valid Dockerfile?");
  }
}

TEST(ParseCopyTest, Table) {
  struct Case {
    const char* args;
    bool isAdd;
    CopyInstruction want;  // From, Chown, Chmod, Sources, Dest, IsAdd
  };
  // Flags may come in any order and repeat; the scan goes on until no known prefix leads, so the
  // last --from wins. An unknown flag such as --link ends the scan and becomes a source. A JSON
  // array is split at spaces like any other text.
  const Case cases[] = {
      {"--from=build --chown=app:app /src/out /app/", false, {"build", "app:app", "", {"/src/out"}, "/app/", false}},
      {"--chmod=644 --from=a --from=b a b c/", true, {"b", "", "644", {"a", "b"}, "c/", true}},
      {"--link /a /b", false, {"", "", "", {"--link", "/a"}, "/b", false}},
      {"only", false, {"", "", "", {}, "only", false}},
      {"\"my file\" '/dest dir/'", false, {"", "", "", {"my file"}, "/dest dir/", false}},
      {"[\"a\", \"b\"]", false, {"", "", "", {"[a,"}, "b]", false}},
      {"", false, {"", "", "", {}, "", false}},
  };
  for (const Case& c : cases) {
    CopyInstruction got = parseCopy(c.args, c.isAdd);
    EXPECT_EQ(got.From, c.want.From) << c.args;
    EXPECT_EQ(got.Chown, c.want.Chown) << c.args;
    EXPECT_EQ(got.Chmod, c.want.Chmod) << c.args;
    EXPECT_EQ(got.Sources, c.want.Sources) << c.args;
    EXPECT_EQ(got.Dest, c.want.Dest) << c.args;
    EXPECT_EQ(got.IsAdd, c.want.IsAdd) << c.args;
  }
}

TEST(ParseRunTest, Table) {
  struct Case {
    const char* args;
    std::string mount;
    Strings commands;
  };
  // Only a leading --mount= is taken, up to the first space. Commands split only at "&&", so "||",
  // ";" and "|" stay inside a piece, and empty pieces between or after "&&" are dropped.
  const Case cases[] = {
      {"--mount=type=cache,target=/root/.cache pip install -r req.txt && pip check",
       "type=cache,target=/root/.cache",
       {"pip install -r req.txt", "pip check"}},
      {"a || b; c | d && && e &&", "", {"a || b; c | d", "e"}},
      {"echo --mount=x", "", {"echo --mount=x"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    RunInstruction got = parseRun(c.args);
    EXPECT_EQ(got.Mount, c.mount) << c.args;
    EXPECT_EQ(got.Commands, c.commands) << c.args;
  }
}

TEST(ParseExposeTest, Table) {
  struct Case {
    const char* args;
    std::vector<std::pair<std::int64_t, std::string>> want;
  };
  // scanInt reads digits up to the first other byte, so "8000-8010" gives 8000 and "+90" gives 90.
  // The protocol is everything after the first slash, lower-cased. A value past the int64 range
  // fails to scan.
  const Case cases[] = {
      {"80/UDP 8080 abc $PORT", {{80, "udp"}, {8080, "tcp"}}},
      {"8000-8010 +90 -5 0 443/tcp/x", {{8000, "tcp"}, {90, "tcp"}, {443, "tcp/x"}}},
      // Ports that cannot be bound are dropped like other words that do not scan.
      {"65535 65536 70000/udp 99999999999999999999", {{65535, "tcp"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::int64_t, std::string>> got;
    for (const PortExpose& p : parseExpose(c.args).Ports) got.emplace_back(p.Port, p.Protocol);
    EXPECT_EQ(got, c.want) << c.args;
  }
}

TEST(ParseHealthcheckTest, Table) {
  struct Case {
    const char* args;
    HealthcheckInstruction want;  // Disabled, Test, Interval, Timeout, Retries, StartPeriod
  };
  // "NONE", "CMD " and the option prefixes match only in upper case, as written. Retries that do
  // not scan become 0. An unknown option ends the option scan, so the CMD after it is not reached.
  // The whole command is kept as one trimmed string.
  const Case cases[] = {
      {"--interval=10s --retries=5 CMD curl -f localhost:8080/ || exit 1",
       {false, {"curl -f localhost:8080/ || exit 1"}, "10s", "", 5, ""}},
      {"NONE", {true, {}, "", "", 0, ""}},
      {"none", {false, {}, "", "", 0, ""}},
      {"--timeout=3s --start-period=1m --retries=x CMD  ok ", {false, {"ok"}, "", "3s", 0, "1m"}},
      {"CMD-SHELL x", {false, {}, "", "", 0, ""}},
      {"cmd x", {false, {}, "", "", 0, ""}},
      {"--bogus=1 CMD x", {false, {}, "", "", 0, ""}},
      {"--interval=5s", {false, {}, "5s", "", 0, ""}},
  };
  for (const Case& c : cases) {
    HealthcheckInstruction got = parseHealthcheck(c.args);
    EXPECT_EQ(got.Disabled, c.want.Disabled) << c.args;
    EXPECT_EQ(got.Test, c.want.Test) << c.args;
    EXPECT_EQ(got.Interval, c.want.Interval) << c.args;
    EXPECT_EQ(got.Timeout, c.want.Timeout) << c.args;
    EXPECT_EQ(got.Retries, c.want.Retries) << c.args;
    EXPECT_EQ(got.StartPeriod, c.want.StartPeriod) << c.args;
  }
}

TEST(SplitTest, SpaceRespectingQuotes) {
  // An empty quoted run makes no word. A quote of the other kind is kept inside a quoted run, and
  // a backslash is an ordinary byte.
  const std::pair<const char*, Strings> cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"a\"b c\"d", {"ab cd"}},
      {"'it\"s' \"\" x\t\ty", {"it\"s", "x", "y"}},
      {"\"open quote runs", {"open quote runs"}},
      {"back\\ slash", {"back\\", "slash"}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(splitSpaceRespectingQuotes(text), want) << text;
}

TEST(SplitTest, FlagsAndArgs) {
  // extractFlag splits only at a space byte, so the tab stays inside the value.
  EXPECT_EQ(extractFlag("--from=build\t/x /y", "--from="), (std::pair<std::string, std::string>{"build\t/x", "/y"}));
  EXPECT_EQ(extractFlag("--from=build", "--from="), (std::pair<std::string, std::string>{"build", ""}));
  EXPECT_EQ(extractFlag("/x /y", "--from="), (std::pair<std::string, std::string>{"", "/x /y"}));
  // The split is at the first "=", so the default keeps any later "=".
  EXPECT_EQ(parseArgValue(" A = b=c "), (std::pair<std::string, std::string>{"A", "b=c"}));
  EXPECT_EQ(parseArgValue("NAME"), (std::pair<std::string, std::string>{"NAME", ""}));
}

}  // namespace
}  // namespace ostrel::converter
