// Member values as the client wrote them, for values a server passes on
// without reading them (a manifest handed to another service or written to a
// file): the bytes of one member of an object, and their compact form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform::json {

// The bytes of member `key` of the object that is the first JSON value of
// `text`, matched as the decoder matches (the exact key, else the first key
// equal ignoring ASCII case; of repeated keys the last counts). nullopt when
// the member is absent or the first value is not an object. `text` must have
// decoded with decodeBody: its syntax is trusted, not checked again.
std::optional<std::string_view> rawMember(std::string_view text, std::string_view key);

// Appends `raw` (one valid JSON value) without the blanks between tokens,
// with '<', '>', '&', U+2028 and U+2029 inside texts written as the encoder
// writes them (\u003c ...). Everything else is kept byte for byte: numbers
// and escapes as written.
void appendCompact(std::string& out, std::string_view raw);

}  // namespace ostrel::platform::json
