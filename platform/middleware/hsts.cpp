/*
 * Adds the Strict-Transport-Security header before calling the next handler, either on every
 * request or only on those that arrived over TLS or were forwarded as HTTPS.
 */
#include "platform/middleware/hsts.hpp"

#include "platform/http/headers.hpp"

namespace ostrel::platform::middleware {

http::Middleware hstsMiddleware(HSTSSettings settings) {
  return [always = settings.always](http::Handler next) -> http::Handler {
    return [always, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // The header is set before `next` runs, so it is already present when the handler writes;
      // "X-Forwarded-Proto" is compared ignoring case, so "HTTPS" counts.
      if (always || r.tls || http::equalsIgnoreCase(r.headers.get("X-Forwarded-Proto"), "https")) {
        w.header().set("Strict-Transport-Security", "max-age=63072000; includeSubDomains; preload");
      }
      next(w, r);
    };
  };
}

}  // namespace ostrel::platform::middleware
