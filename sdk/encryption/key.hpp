// Decoding the NaCl provider's keys: raw 32-byte X25519 keys written as
// 64 hexadecimal digits (either case), as 44 characters of standard base64
// with its "=" fill, or as 43 characters of URL-safe base64 without fill.
#pragma once

#include <string_view>

#include "platform/crypto/crypto.hpp"
#include "platform/errors/result.hpp"
#include "sdk/encryption/provider.hpp"

namespace ostrel::sdk::encryption {

using KeyBytes = platform::crypto::KeyBytes<KeySize>;

// Decodes `text` (surrounding blanks and line ends ignored) into `key`.
// Anything else fails with "key must be 32 bytes encoded as hex (64 chars) or
// base64 (44 chars), got <n> chars", n the length of the trimmed text.
platform::Error decodeKey(std::string_view text, KeyBytes& key);

}  // namespace ostrel::sdk::encryption
