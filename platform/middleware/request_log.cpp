#include "platform/middleware/request_log.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/log/log.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::platform::middleware {
namespace {

// True for the bytes a quoted log field cannot show as they are: controls
// (escapeControls' C0, DEL, and the 0xC2 lead byte of a C1 control) and the
// quote that closes the field.
bool needsEscape(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || b == 0xC2 || b == '"';
  });
}

// `text` as it may stand inside the quoted part of a log line: controls
// escaped, and '"' written as \x22 so the quotes of the line stay its own.
// Ordinary text is returned as it is; an escaped form is kept in `storage`.
std::string_view quotedField(std::string_view text, std::string& storage) {
  if (!needsEscape(text)) return text;
  for (const char c : log::escapeControls(text)) {
    if (c == '"') {
      storage += "\\x22";
    } else {
      storage += c;
    }
  }
  return storage;
}

}  // namespace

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
      std::string hostStorage, targetStorage;
      log::request(fmt::format("\"{} {}://{}{}{} {}\" from {} - {} {}B in {}", r.method, r.tls ? "https" : "http",
                               quotedField(r.host, hostStorage), quotedField(target, targetStorage),
                               cut ? kCutMarker : "", r.proto, peer, status, w.bytesWritten(),
                               timefmt::formatDuration(took)));
    };
  };
}

}  // namespace ostrel::platform::middleware
