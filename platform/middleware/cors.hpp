// The CORS stage. An admitted origin is one of `origins`, compared ignoring
// case: an exact origin, "*" (every origin, answered with
// "Access-Control-Allow-Origin: *"), or a pattern with one "*" standing for
// any text between its prefix and suffix. Admitted methods: GET, POST, PUT,
// PATCH, DELETE, OPTIONS; admitted request headers: Accept, Authorization,
// Content-Type, Origin.
//
// A preflight (OPTIONS with Origin and Access-Control-Request-Method) is
// answered 200 here, with the allow headers only when origin, method and every
// requested header are admitted; other requests go on, with the allow headers
// when their origin and method are admitted. Every reply varies on Origin.
#pragma once

#include <string>
#include <vector>

#include "platform/http/handler.hpp"

namespace ostrel::platform::middleware {

struct CORSSettings {
  std::vector<std::string> origins{};  // none: no origin is admitted
};

http::Middleware corsMiddleware(const CORSSettings& settings);

}  // namespace ostrel::platform::middleware
