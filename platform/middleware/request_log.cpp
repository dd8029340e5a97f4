#include "platform/middleware/request_log.hpp"

#include <chrono>
#include <string>

#include "platform/log/log.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::platform::middleware {

http::Middleware requestLogMiddleware() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      const std::string peer = r.remoteAddr;  // before any rewrite
      const auto start = std::chrono::steady_clock::now();
      next(w, r);
      const auto took = std::chrono::steady_clock::now() - start;
      const int status = w.status() == 0 ? 200 : w.status();
      const bool cut = r.target.size() > kLoggedTargetBytes;
      const std::string_view target = std::string_view(r.target).substr(0, kLoggedTargetBytes);
      log::request(fmt::format("\"{} {}://{}{}{} {}\" from {} - {} {}B in {}", r.method, r.tls ? "https" : "http",
                               r.host, target, cut ? kCutMarker : "", r.proto, peer, status, w.bytesWritten(),
                               timefmt::formatDuration(took)));
    };
  };
}

}  // namespace ostrel::platform::middleware
