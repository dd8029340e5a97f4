#include "platform/crypto/crypto.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace ostrel::platform::crypto {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

[[noreturn]] void brokenLibrary(const char* what) {
  std::fprintf(stderr, "crypto: %s failed: %s\n", what, ERR_error_string(ERR_get_error(), nullptr));
  std::abort();
}

Error randomError() {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return Error(std::string("crypto/rand: ") + buf);
}

std::string base64(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest > 0) {
    std::uint32_t v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> unbase64(std::string_view in, const char* alphabet, bool padded) {
  std::array<int, 256> value;
  value.fill(-1);
  for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(alphabet[k])] = k;
  const auto illegal = [](std::size_t at) { return Error("illegal base64 data at input byte " + std::to_string(at)); };

  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int count = 0;  // sextets in the current quantum
  std::size_t i = 0;
  for (; i < in.size(); ++i) {
    const char c = in[i];
    if (padded && (c == '\r' || c == '\n')) continue;
    if (padded && c == '=') break;
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return illegal(i);
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(acc >> 16 & 0xFF);
      out += static_cast<char>(acc >> 8 & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      count = 0;
    }
  }
  if (padded && i < in.size()) {
    // in[i] is '=': the quantum must hold 2 or 3 sextets and be filled up
    // with padding, then only line breaks may follow.
    if (count < 2) return illegal(i);
    int missing = 4 - count;
    for (; i < in.size(); ++i) {
      if (in[i] == '\r' || in[i] == '\n') continue;
      if (in[i] != '=' || missing == 0) return illegal(i);
      --missing;
    }
    if (missing != 0) return illegal(in.size());
  } else if (count == 1 || (padded && count != 0)) {
    return illegal(in.size());
  }
  if (count == 2) {
    out += static_cast<char>(acc >> 4 & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>(acc >> 10 & 0xFF);
    out += static_cast<char>(acc >> 2 & 0xFF);
  }
  return out;
}

}  // namespace

Error randomFill(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {  // RAND_bytes takes an int length
    const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, 1 << 20));
    if (RAND_bytes(out.data() + done, chunk) != 1) return randomError();
    done += static_cast<std::size_t>(chunk);
  }
  return Error();
}

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (Error e = randomFill({reinterpret_cast<unsigned char*>(out.data()), n})) return e;
  return out;
}

Result<std::uint64_t> randomBelow(std::uint64_t n) {
  if (n == 0) return Error("crypto/rand: randomBelow argument must be positive");
  // Draw just enough bits to cover n - 1 and reject values >= n.
  const int bits = std::bit_width(n - 1);
  const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  for (;;) {
    std::uint64_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return randomError();
    v &= mask;
    if (v < n) return v;
  }
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) brokenLibrary("SHA-256 init");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view data) {
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) brokenLibrary("SHA-256 update");
}

Digest Sha256::finish() {
  Digest d{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, d.data(), &len) != 1 || len != d.size()) brokenLibrary("SHA-256 final");
  return d;
}

Digest sha256(std::string_view data) {
  Digest d{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 || len != d.size()) {
    brokenLibrary("SHA-256");
  }
  return d;
}

std::string sha256Hex(std::string_view data) { return hexEncode(sha256(data)); }

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string hexEncode(const Digest& digest) {
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> hexDecode(std::string_view text) {
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return Error("encoding/hex: invalid byte at offset " + std::to_string(hi < 0 ? i : i + 1));
    }
    out += static_cast<char>(hi << 4 | lo);
  }
  if (text.size() % 2 != 0) return Error("encoding/hex: odd length hex string");
  return out;
}

std::string base64Encode(std::string_view bytes) { return base64(bytes, kStdAlphabet, true); }
Result<std::string> base64Decode(std::string_view text) { return unbase64(text, kStdAlphabet, true); }
std::string base64RawUrlEncode(std::string_view bytes) { return base64(bytes, kUrlAlphabet, false); }
Result<std::string> base64RawUrlDecode(std::string_view text) { return unbase64(text, kUrlAlphabet, false); }

bool constantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(void* data, std::size_t n) { OPENSSL_cleanse(data, n); }

}  // namespace ostrel::platform::crypto
