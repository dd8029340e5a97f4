/*
 * Tests decodeKey and NaClProvider with no outside tool. It covers each accepted key encoding and
 * the lengths and alphabets that are refused, round trips of size n + 72, fresh randomness in each
 * seal, refusal of every single-bit change, and the exact message of each refusal.
 */
#include "sdk/encryption/nacl_provider.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "sdk/encryption/key.hpp"

namespace ostrel::sdk::encryption {
namespace {

namespace crypto = platform::crypto;
using platform::Context;

const Context kCtx = Context::background();
constexpr std::string_view kAuthFailure =
    "nacl: decryption failed (wrong key or corrupted): message authentication failed";

Keypair keypair() {
  auto k = NaClProvider().GenerateKeypair(kCtx);
  EXPECT_TRUE(k) << k.error().message();
  return std::move(*k);
}

// Views the key's 32 bytes as a string so that EXPECT_EQ can compare them with the raw sample.
std::string keyText(const KeyBytes& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

// 32 bytes whose base64 forms hold '+', '/', '-' and '_', so the two alphabets differ.
std::string sampleKey() {
  std::string raw(KeySize, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(0xfb - 7 * i);
  return raw;
}

TEST(DecodeKey, OneKeyInEveryEncoding) {
  const std::string raw = sampleKey();
  std::string upper = crypto::hexEncode(raw);
  // Upper-case hex must decode to the same bytes as the lower-case form.
  std::ranges::transform(upper, upper.begin(), ::toupper);
  const std::string encodings[] = {
      crypto::hexEncode(raw),
      upper,
      crypto::base64Encode(raw),
      crypto::base64RawUrlEncode(raw),
      " \t" + crypto::hexEncode(raw) + "\r\n",
      "\n" + crypto::base64Encode(raw) + " ",
  };
  // These checks guard the sample: the standard form is 44 characters with its fill and the
  // URL-safe form 43 without. Since the 44th character is '=', a '+' or '/' lies within the first
  // 43, which the refusal test relies on.
  ASSERT_EQ(crypto::base64Encode(raw).size(), 44u);
  ASSERT_EQ(crypto::base64RawUrlEncode(raw).size(), 43u);
  ASSERT_NE(crypto::base64Encode(raw).find_first_of("+/"), std::string::npos);
  for (const auto& text : encodings) {
    KeyBytes key;
    // decodeKey returns a default Error on success, and that converts to false.
    ASSERT_FALSE(decodeKey(text, key)) << text;
    EXPECT_EQ(keyText(key), raw) << text;
  }
}

// Each case must get past every decoder and report the trimmed length. Example: hex whose first
// two digits are replaced by "zz" is 64 characters long. It fails as hex, does not end in '=', and
// as URL-safe base64 yields 48 bytes, not 32, so the message says 64.
TEST(DecodeKey, RefusesOtherLengthsAndAlphabets) {
  const std::string raw = sampleKey();
  const std::string hex = crypto::hexEncode(raw);
  const struct {
    std::string text;
    std::size_t reported;
  } cases[] = {
      {hex.substr(1), 63},
      {hex + "0", 65},
      {hex.substr(2) + "zz", 64},                                // not hex, not base64 of 32 bytes
      {crypto::base64Encode(raw.substr(1)), 44},                 // 31 bytes with "==" fill
      {crypto::base64Encode(raw + "x"), 44},                     // 33 bytes
      {crypto::base64Encode(raw).substr(0, 43), 43},             // standard alphabet without its fill
      {crypto::base64RawUrlEncode(raw.substr(1)), 42},
      {crypto::base64Encode(raw).substr(0, 42) + "=", 43},       // misplaced fill
      {"   ", 0},
  };
  for (const auto& c : cases) {
    KeyBytes key;
    const platform::Error e = decodeKey(c.text, key);
    EXPECT_EQ(e.message(), "key must be 32 bytes encoded as hex (64 chars) or base64 (44 chars), got " +
                               std::to_string(c.reported) + " chars")
        << c.text;
  }
}

TEST(NaClProvider, SealsAndOpens) {
  const NaClProvider nacl;
  const Keypair k = keypair();
  for (const std::string& s : {k.publicKey, k.privateKey}) {
    EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 253);
  // The plaintexts include a single byte, NUL and 0xff bytes, and 1 MiB of bytes i mod 253.
  for (const std::string& plain : {std::string("x"), std::string("hello"), std::string("\0\xff", 2), big}) {
    auto sealed = nacl.Encrypt(kCtx, plain, k.publicKey);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(sealed->size(), plain.size() + 72);
    auto opened = nacl.Decrypt(kCtx, *sealed, k.privateKey);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(*opened == plain);
  }
}

TEST(NaClProvider, TwoSealsOfOnePlaintextDifferFromTheStart) {
  const NaClProvider nacl;
  const Keypair k = keypair();
  auto a = nacl.Encrypt(kCtx, "hello", k.publicKey), b = nacl.Encrypt(kCtx, "hello", k.publicKey);
  ASSERT_TRUE(a && b);
  // 77 is 5 bytes of plaintext plus 72.
  ASSERT_EQ(a->size(), 77u);
  // Another ephemeral key and another nonce each time.
  EXPECT_NE(a->substr(0, 32), b->substr(0, 32));
  EXPECT_NE(a->substr(32, 24), b->substr(32, 24));
}

TEST(NaClProvider, AnyChangedByteIsRefused) {
  const NaClProvider nacl;
  const Keypair k = keypair();
  auto sealed = nacl.Encrypt(kCtx, "database password", k.publicKey);
  ASSERT_TRUE(sealed);
  // Each byte of the 89-byte message (17 + 72) is flipped in turn, each time in a fresh copy.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string bad = *sealed;
    bad[i] ^= 0x01;
    auto r = nacl.Decrypt(kCtx, bad, k.privateKey);
    ASSERT_FALSE(r) << "byte " << i;
    // From offset 32 on the tag catches it; a changed public key changes the box key.
    if (i >= 32) {
      EXPECT_EQ(r.error().message(), kAuthFailure) << "byte " << i;
    }
  }
  // An unrelated key pair's private key gives a different box key, so the tag check fails.
  EXPECT_EQ(nacl.Decrypt(kCtx, *sealed, keypair().privateKey).error().message(), kAuthFailure);
}

TEST(NaClProvider, Refusals) {
  const NaClProvider nacl;
  const Keypair k = keypair();
  // Low-order points: zero, and a point of order 8.
  const std::string zero(64, '0');
  const std::string order8 = "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800";
  auto order8Bytes = crypto::hexDecode(order8);
  ASSERT_TRUE(order8Bytes);
  // At 88 bytes the message passes the 72-byte length check, so the refusal comes from boxKey on
  // the order-8 sender key before any authentication.
  const std::string fromLowOrder = *order8Bytes + std::string(56, 'x');
  // Both short-key cases drop one hex digit, which leaves 63 characters.
  const std::string badKey =
      "key must be 32 bytes encoded as hex (64 chars) or base64 (44 chars), got 63 chars";
  const std::string lowOrder = "nacl: X25519 key exchange: low-order public key gives an all-zero shared secret";
  const struct {
    const char* name;
    bool encrypt;
    std::string data, key, error;
  } cases[] = {
      {"seal: both empty", true, "", "", "nacl: recipient public key is required"},
      {"seal: empty plaintext", true, "", k.publicKey, "nacl: plaintext is required"},
      {"seal: short key", true, "x", k.publicKey.substr(1), "nacl: decode recipient key: " + badKey},
      {"seal: zero key", true, "x", zero, lowOrder},
      {"seal: order-8 key", true, "x", order8, lowOrder},
      {"open: both empty", false, "", "", "nacl: private key is required"},
      {"open: empty ciphertext", false, "", k.privateKey, "nacl: ciphertext is required"},
      {"open: short key", false, std::string(80, 'x'), k.privateKey.substr(1), "nacl: decode private key: " + badKey},
      {"open: 71 bytes", false, std::string(71, 'x'), k.privateKey,
       "nacl: ciphertext too short (need at least 72 bytes, got 71)"},
      {"open: 72 bytes of noise", false, std::string(72, 'x'), k.privateKey, std::string(kAuthFailure)},
      {"open: low-order sender key", false, fromLowOrder, k.privateKey, lowOrder},
  };
  // Each case must fail with exactly its own message. This pins the checks to run in order: the
  // empty key before the empty data, and both before any key decoding.
  for (const auto& c : cases) {
    auto r = c.encrypt ? nacl.Encrypt(kCtx, c.data, c.key) : nacl.Decrypt(kCtx, c.data, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::sdk::encryption
