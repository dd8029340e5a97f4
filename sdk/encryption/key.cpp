/*
 * Turns key text into KeyBytes by trying decoders on the trimmed text: hex when it is 64
 * characters long, standard base64 when it ends in '=', then unpadded URL-safe base64. take
 * accepts only a decoding of exactly KeySize bytes, and it wipes the decoding either way. Example:
 * 44 characters that decode to 31 bytes reach the error, which reports 44.
 */
#include "sdk/encryption/key.hpp"

#include <algorithm>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::sdk::encryption {
namespace {

using platform::Error;
using platform::Result;
namespace crypto = platform::crypto;

// Copies a decoding of KeySize bytes into `key`; the decoded text is wiped either way.
bool take(Result<std::string> decoded, KeyBytes& key) {
  if (!decoded) return false;
  const bool fits = decoded->size() == KeySize;
  if (fits) std::copy_n(decoded->data(), KeySize, key.data());
  crypto::wipe(*decoded);
  return fits;
}

}  // namespace

Error decodeKey(std::string_view text, KeyBytes& key) {
  const std::string_view t = platform::strfmt::trimSpace(text);
  if (t.size() == 2 * KeySize && take(crypto::hexDecode(t), key)) return Error();
  if (t.ends_with('=') && take(crypto::base64Decode(t), key)) return Error();
  if (take(crypto::base64RawUrlDecode(t), key)) return Error();
  return Error("key must be 32 bytes encoded as hex (64 chars) or base64 (44 chars), got " + std::to_string(t.size()) +
               " chars");
}

}  // namespace ostrel::sdk::encryption
