// The security headers stage: sets X-Content-Type-Options, X-Frame-Options,
// Referrer-Policy and Permissions-Policy on every reply, replacing values an
// earlier stage set.
#pragma once

#include "platform/http/handler.hpp"

namespace ostrel::platform::middleware {

http::Middleware securityHeadersMiddleware();

}  // namespace ostrel::platform::middleware
