#include "platform/crypto/crypto.hpp"

#include <set>

#include <gtest/gtest.h>

namespace ostrel::platform::crypto {
namespace {

TEST(Random, BytesAndUniformBelow) {
  auto a = randomBytes(32), b = randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(randomBytes(0));

  EXPECT_FALSE(randomBelow(0));
  for (std::uint64_t n : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{36}, ~std::uint64_t{0}}) {
    for (int i = 0; i < 200; ++i) {
      auto v = randomBelow(n);
      ASSERT_TRUE(v);
      ASSERT_LT(*v, n);
    }
  }
  // Every value of a small range shows up.
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(*randomBelow(36));
  EXPECT_EQ(seen.size(), 36u);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  Sha256 h;
  h.update("a");
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.finish(), sha256("abc"));
}

TEST(Hex, EncodeDecode) {
  EXPECT_EQ(hexEncode(std::string("\x00\x7f\xff\xab", 4)), "007fffab");
  EXPECT_EQ(*hexDecode("007FffAb"), std::string("\x00\x7f\xff\xab", 4));
  EXPECT_EQ(*hexDecode(""), "");
  const struct {
    std::string_view in, error;
  } bad[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte at offset 0"},
      {"0g", "encoding/hex: invalid byte at offset 1"},
  };
  for (const auto& c : bad) {
    auto r = hexDecode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(Base64, RoundTripsAndForms) {
  const struct {
    std::string_view raw, std, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.raw), c.std);
    EXPECT_EQ(base64RawUrlEncode(c.raw), c.url);
    EXPECT_EQ(*base64Decode(c.std), c.raw);
    EXPECT_EQ(*base64RawUrlDecode(c.url), c.raw);
  }
  EXPECT_EQ(*base64Decode("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(*base64Decode("Zg=\n="), "f");
}

TEST(Base64, Errors) {
  const struct {
    std::string_view in;
    bool url;
    std::size_t at;
  } cases[] = {
      {"Zg", false, 2},       // padding missing
      {"Zg=", false, 3},      // padding short
      {"Zg===", false, 4},    // padding long
      {"Z===", false, 1},     // one sextet cannot make a byte
      {"Zm9v!", false, 4},    // not in the alphabet
      {"Zg==Zg==", false, 4}, // data after padding
      {"-_8=", false, 0},     // URL alphabet in the standard decoder
      {"Zg==", true, 2},      // padding in the raw decoder
      {"Z", true, 1},
      {"+/", true, 0},
  };
  for (const auto& c : cases) {
    auto r = c.url ? base64RawUrlDecode(c.in) : base64Decode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), "illegal base64 data at input byte " + std::to_string(c.at)) << c.in;
  }
}

TEST(ConstantTime, Equal) {
  EXPECT_TRUE(constantTimeEqual("secret", "secret"));
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_FALSE(constantTimeEqual("secret", "secreT"));
  EXPECT_FALSE(constantTimeEqual("secret", "secret2"));
}

}  // namespace
}  // namespace ostrel::platform::crypto
