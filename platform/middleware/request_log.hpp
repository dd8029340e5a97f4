// The request log stage: one line per request on the request log
// (platform/log), written after the rest of the chain returns: method,
// scheme, host and URI, protocol, the peer address as received, status (200
// when none was set), bytes and duration. A request target longer than
// kLoggedTargetBytes shows only its first kLoggedTargetBytes bytes followed
// by kCutMarker:
//   "GET http://h/aaaa...aaaa...(cut) HTTP/1.1" from 10.0.0.1:5 - 404 19B in 1.2ms
// The host and the target are the client's bytes: their control characters
// are escaped as log::escapeControls does and a '"' is written as \x22, so
// one request is always one line with its own quotes.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/http/handler.hpp"

namespace ostrel::platform::middleware {

inline constexpr std::size_t kLoggedTargetBytes = 1024;
inline constexpr std::string_view kCutMarker = "...(cut)";

http::Middleware requestLogMiddleware();

}  // namespace ostrel::platform::middleware
