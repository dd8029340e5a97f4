/*
 * Tests quote against the Go forms, the formatting of Error through fmt, ASCII case folding, and
 * the list and line splitters.
 */
#include "platform/strfmt/strfmt.hpp"

#include <gtest/gtest.h>

#include "platform/strfmt/ascii.hpp"

namespace ostrel::platform::strfmt {
namespace {

TEST(Quote, GoForms) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"<&>", R"("<&>")"},
      {"bad\xff", R"("bad\xff")"},
      {"\xe2\x82", R"("\xe2\x82")"},        // truncated sequence: each byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},
      {"\xc2\x85", R"("\u0085")"},
      {"zw\xe2\x80\x8b", R"("zw\u200b")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(Quote, ErrorsFormatAsTheirText) {
  const Error cause("connection refused");
  EXPECT_EQ(fmt::format("ledger unavailable ({})", cause), "ledger unavailable (connection refused)");
  // The wrapped error's text is expected as the operation, a colon and the cause.
  EXPECT_EQ(fmt::format("{}", Error::wrap("dial", cause)), "dial: connection refused");
}

TEST(Ascii, FoldsOnlyLetters) {
  // The UTF-8 bytes of Ä and ä lie outside A-Z and pass through unchanged.
  EXPECT_EQ(asciiLower(" CLI-Mode_9 \xC3\x84"), " cli-mode_9 \xC3\x84");
  EXPECT_EQ(asciiUpper("yes, n\xC3\xA4"), "YES, N\xC3\xA4");
  EXPECT_EQ(asciiLower(""), "");
}

TEST(SplitList, TrimsAndDropsEmptyEntries) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view in;
    V want;
  } cases[] = {
      {"", V{}},
      {" , ,\t", V{}},
      {"a", V{"a"}},
      {" a , b ,,c\n", V{"a", "b", "c"}},
      {"k1:team a:Team A, k2", V{"k1:team a:Team A", "k2"}},
      {",x,", V{"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitList(c.in, ','), c.want) << c.in;
  // With ';' as separator the comma is ordinary text.
  EXPECT_EQ(splitList("a;b, c", ';'), (V{"a", "b, c"}));
  EXPECT_EQ(splitLines(""), V{});
  // Lines keep their carriage return and blanks; only the final line feed adds no line.
  EXPECT_EQ(splitLines("a\n\n b \r\n"), (V{"a", "", " b \r"}));
  EXPECT_EQ(splitLines("\nx"), (V{"", "x"}));
}

}  // namespace
}  // namespace ostrel::platform::strfmt
