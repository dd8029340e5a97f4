// Reading the first JSON value of a request body that was read under a size
// limit (Request::readBody), telling a body cut off by the limit from one
// that is malformed before it.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/http/handler.hpp"

namespace ostrel::platform::http {

enum class BodyScan {
  ok,        // the first value is complete within the bytes read (even when the body went on past the limit)
  tooLarge,  // the first value runs past the limit
  invalid,   // a syntax error before the limit, nesting deeper than json::kMaxDepth,
             // an empty body, or a failed read
};

// Scans the first JSON value of `body`, passing its events to `sax` (nullptr:
// syntax check only). Bytes after the first value are not looked at; the
// scan stops at the first array or object nested deeper than json::kMaxDepth,
// so `sax` never holds more levels than that.
BodyScan scanLimitedBody(const BodyResult& body, nlohmann::json_sax<nlohmann::json>* sax);

}  // namespace ostrel::platform::http
