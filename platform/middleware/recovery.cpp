/*
 * Runs the next handler inside a try block and turns any escaping exception into a logged report
 * with a stack trace and, usually, a 500. The server's AbortHandler is rethrown untouched.
 */
#include "platform/middleware/recovery.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <exception>
#include <string_view>

#include "platform/log/log.hpp"

namespace ostrel::platform::middleware {

http::Middleware recoveryMiddleware() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // Shared by both catch clauses, so a standard exception and an unknown throw are reported
      // the same way apart from the text.
      auto report = [&](std::string_view what) {
        log::printf("panic: {}", what);
        void* frames[64];
        // Takes at most 64 frames, written straight to standard error by file descriptor.
        int n = backtrace(frames, 64);
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
        // The comparison is exact and case-sensitive: only a Connection value of exactly "Upgrade"
        // skips the 500; "upgrade" or "keep-alive, Upgrade" still gets it.
        if (r.headers.get("Connection") != "Upgrade") w.writeHeader(500);
      };
      try {
        next(w, r);
      } catch (const http::AbortHandler&) {
        throw;  // the server's own abort: it closes the connection
      } catch (const std::exception& e) {
        report(e.what());
      } catch (...) {
        report("unknown exception");
      }
    };
  };
}

}  // namespace ostrel::platform::middleware
