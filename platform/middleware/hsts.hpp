// The HSTS stage: "Strict-Transport-Security: max-age=63072000;
// includeSubDomains; preload" on every reply when `always` (the server sits
// behind TLS), else on TLS requests and those forwarded with
// "X-Forwarded-Proto: https" (any case).
#pragma once

#include "platform/http/handler.hpp"

namespace ostrel::platform::middleware {

struct HSTSSettings {
  bool always = false;
};

http::Middleware hstsMiddleware(HSTSSettings settings);

}  // namespace ostrel::platform::middleware
