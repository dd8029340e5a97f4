// The deadline stage: gives the request context a deadline; 504 when it
// passed and the handler wrote nothing. The handler is not interrupted: work
// that watches the context stops, the rest runs to its end.
#pragma once

#include <chrono>

#include "platform/http/handler.hpp"

namespace ostrel::platform::middleware {

struct DeadlineSettings {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

http::Middleware deadlineMiddleware(DeadlineSettings settings = {});

}  // namespace ostrel::platform::middleware
