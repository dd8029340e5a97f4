// The recovery stage: an exception escaping a later stage answers 500 with an
// empty body (unless the request's Connection header is exactly "Upgrade");
// its text and a stack trace go to standard error. The server's own
// http::AbortHandler passes through, so that the server closes the connection.
#pragma once

#include "platform/http/handler.hpp"

namespace ostrel::platform::middleware {

http::Middleware recoveryMiddleware();

}  // namespace ostrel::platform::middleware
