#include "ledger/canon/utf.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::ledger::canon {
namespace {

TEST(LessUTF16, Order) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const std::string bmpHigh = "\xEF\xAC\x81";    // U+FB01
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, high unit 0xD83D
  const std::string astral2 = "\xF0\x9F\x98\x81"; // U+1F601
  const std::string below = "\xED\x9F\xBF";       // U+D7FF
  const Case cases[] = {
      {"", "a", true},          {"a", "", false},          {"a", "a", false},
      {"a", "ab", true},        {"ab", "b", true},         {"B", "a", true},
      {astral, bmpHigh, true},  {bmpHigh, astral, false},  {below, astral, true},
      {astral, astral2, true},  {astral + "a", astral, false},
      {"x" + astral, "x" + bmpHigh, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lessUTF16(c.a, c.b), c.want) << '"' << c.a << "\" < \"" << c.b << '"';
  }
}

TEST(DecodeUTF8, RejectsMalformedSequencesOneByteAtATime) {
  struct Case {
    std::string in;
    char32_t cp;
    std::size_t len;
  };
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\x80", kReplacement, 1},          // overlong
      {"\xE0\x9F\xBF", kReplacement, 1},      // overlong
      {"\xED\xA0\x80", kReplacement, 1},      // encoded surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1},  // above U+10FFFF
      {"\xE2\x82", kReplacement, 1},          // truncated
      {"\x80", kReplacement, 1},              // lone continuation
      {"\xFF", kReplacement, 1},
  };
  for (const auto& c : cases) {
    std::size_t len = 0;
    EXPECT_EQ(decodeUTF8(c.in, 0, len), c.cp) << c.in;
    EXPECT_EQ(len, c.len) << c.in;
  }
}

}  // namespace
}  // namespace ostrel::ledger::canon
