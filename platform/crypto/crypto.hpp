// Random numbers, SHA-256 and the byte-to-text encodings. Byte strings are
// held in std::string.
//
// Random values come from the operating system's cryptographic source
// (through OpenSSL); a failing source is reported as an error value.
// SHA-256 cannot fail short of a broken crypto library, which stops the
// process with a message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "platform/errors/result.hpp"

namespace ostrel::platform::crypto {

// `n` cryptographically random bytes.
Result<std::string> randomBytes(std::size_t n);
// Fills `out` with cryptographically random bytes.
Error randomFill(std::span<unsigned char> out);
// A uniform random integer in [0, n), without modulo bias. n must be > 0
// (n == 0 is an error value).
Result<std::uint64_t> randomBelow(std::uint64_t n);

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view data);
// Lowercase hex of SHA-256 over `data` (64 characters).
std::string sha256Hex(std::string_view data);

// Incremental SHA-256: update() any number of times, then finish() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  Digest finish();

 private:
  EVP_MD_CTX* ctx_;
};

std::string hexEncode(std::string_view bytes);  // lowercase
std::string hexEncode(const Digest& digest);
// Accepts upper and lower case; errors on odd length or a non-hex character.
Result<std::string> hexDecode(std::string_view text);

// Standard Base64 with padding. The decoder skips '\r' and '\n' and requires
// correct padding; errors name the offset: "illegal base64 data at input byte N".
std::string base64Encode(std::string_view bytes);
Result<std::string> base64Decode(std::string_view text);
// The URL-safe alphabet ('-', '_') without padding.
std::string base64RawUrlEncode(std::string_view bytes);
Result<std::string> base64RawUrlDecode(std::string_view text);

// Compares in time that depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

// Overwrites the bytes with zeros (OPENSSL_cleanse: the compiler cannot drop it).
void wipe(void* data, std::size_t n);
inline void wipe(std::string& bytes) { wipe(bytes.data(), bytes.size()); }

// Fixed-size key material (a private key, a shared secret, a derived key),
// wiped when it goes away. Neither copied nor moved, so no copy is left behind.
template <std::size_t N>
class KeyBytes {
 public:
  KeyBytes() = default;
  ~KeyBytes() { wipe(bytes_.data(), N); }
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::span<unsigned char, N> span() { return bytes_; }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<unsigned char, N> bytes_{};
};

}  // namespace ostrel::platform::crypto
