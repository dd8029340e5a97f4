// The shape shared by the read routes of one path value: an empty value is
// 400, a service error is logged and answered 502, an answer is written.
#pragma once

#include <string_view>

#include "cmd/ostrel-api/compliance/envelope.hpp"
#include "platform/http/handler.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app::compliance {

struct PathRead {
  std::string_view param;         // "digest", "id"
  std::string_view missingCode;   // with missingMessage, the 400 of an empty value
  std::string_view missingMessage;
  std::string_view logText;       // "<logText> for <value>: <error>", values escaped
  std::string_view errorCode;     // with errorMessage, the 502 of a service error
  std::string_view errorMessage;
};

// `read(ctx, value)` returns a platform::Result, reading under the request's
// context; `write(w, answer)` writes its value.
template <class Read, class Write>
platform::http::Handler pathRead(PathRead route, Read read, Write write) {
  return [route, read, write](platform::http::ResponseWriter& w, platform::http::Request& r) {
    const std::string_view value = r.pathValue(route.param);
    if (value.empty()) return writeFailure(w, 400, route.missingCode, route.missingMessage);
    auto answer = read(r.ctx, value);
    if (!answer) {
      platform::log::printf("{} for {}: {}", route.logText, platform::log::escapeControls(value),
                            platform::log::escapeControls(answer.error().message()));
      return writeFailure(w, 502, route.errorCode, route.errorMessage);
    }
    write(w, *answer);
  };
}

inline constexpr std::string_view kMissingDigestCode = "MISSING_DIGEST";
inline constexpr std::string_view kMissingDigest = "Image digest is required";

}  // namespace ostrel::app::compliance
