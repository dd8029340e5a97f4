#include "platform/middleware/security_headers.hpp"

namespace ostrel::platform::middleware {

// Sets four fixed security headers on the response before handing the request to the next handler.
http::Middleware securityHeadersMiddleware() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // `set` replaces, so a value put there by an earlier stage is overwritten rather than
      // duplicated.
      auto& h = w.header();
      h.set("X-Content-Type-Options", "nosniff");
      h.set("X-Frame-Options", "DENY");
      h.set("Referrer-Policy", "strict-origin-when-cross-origin");
      h.set("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
      // The headers are already set when `next` runs, so the handler or a later stage can still
      // replace them.
      next(w, r);
    };
  };
}

}  // namespace ostrel::platform::middleware
