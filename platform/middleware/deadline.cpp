/*
 * Wraps the next handler with a copy of the request context that has a timeout. It writes 504
 * after the handler returns if that deadline passed, then cancels the copy.
 */
#include "platform/middleware/deadline.hpp"

#include "platform/context/context.hpp"

namespace ostrel::platform::middleware {

http::Middleware deadlineMiddleware(DeadlineSettings settings) {
  return [timeout = settings.timeout](http::Handler next) -> http::Handler {
    return [timeout, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // The caller's context is kept so that the derived one is built from it; the request carries
      // the derived one while the handler runs.
      const Context outer = r.ctx;
      r.ctx = outer.withTimeout(timeout);
      // A separate copy is checked and cancelled, so the handler replacing `r.ctx` does not change
      // which deadline is judged or released.
      const Context mine = r.ctx;
      next(w, r);
      // This runs only after `next` returns, so the handler is never cut short; the deadline test
      // shows that a status written earlier (201) is what the reply keeps.
      if (mine.deadlineExceeded()) w.writeHeader(504);
      mine.cancel();  // release the deadline's resources
    };
  };
}

}  // namespace ostrel::platform::middleware
