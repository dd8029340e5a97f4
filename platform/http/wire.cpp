/*
 * Helpers the connection code calls while reading requests and writing replies: a Date value
 * cached per thread, a status line built from Beast's reason table, and request-target splitting
 * that fills a Request and percent-decodes only its path.
 */
#include "platform/http/wire.hpp"

#include <boost/beast/http/status.hpp>
#include <chrono>
#include <ctime>

#include "platform/http/url_decode.hpp"

namespace ostrel::platform::http::wire {

std::string_view httpDate() {
  // Each thread reformats only when the second changes and returns a view into its own buffer,
  // which stays valid until that thread formats a later second.
  thread_local std::time_t cachedSecond = -1;
  thread_local char text[64];
  thread_local std::size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    len = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cachedSecond = now;
  }
  return {text, len};
}

void appendStatusLine(std::string& out, int code) {
  out.append("HTTP/1.1 ");
  out.append(std::to_string(code));
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  // Beast returns this marker for codes it has no text for, so 599 gives "HTTP/1.1 599 status code
  // 599".
  if (reason == "<unknown-status>") {
    out.append("status code ").append(std::to_string(code));
  } else {
    out.append(reason.data(), reason.size());
  }
  out.append("\r\n");
}

namespace {
bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}
}  // namespace

bool parseTarget(std::string_view method, std::string_view target, Request& r) {
  if (target == "*" && method == "OPTIONS") {
    r.path = "*";
    return true;
  }
  std::string_view rest = target;
  if (startsWithIgnoreCase(rest, "http://") || startsWithIgnoreCase(rest, "https://")) {
    rest.remove_prefix(rest.find("//") + 2);
    auto end = rest.find_first_of("/?");
    r.host = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (rest.empty() || rest.front() == '?') {
      r.path = "/";
      if (!rest.empty()) r.rawQuery = std::string(rest.substr(1));
      return !r.host.empty();
    }
  }
  if (rest.empty() || rest.front() != '/') return false;
  auto q = rest.find('?');
  auto path = percentDecode(rest.substr(0, q), false);
  if (!path) return false;
  r.path = std::move(*path);
  if (q != std::string_view::npos) r.rawQuery = std::string(rest.substr(q + 1));
  return true;
}

}  // namespace ostrel::platform::http::wire
