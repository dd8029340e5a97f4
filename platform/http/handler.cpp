/*
 * Implements the Request helpers and two free functions of the handler model. Both query lookups
 * share one scanner that splits the raw query on '&' and decodes each pair only when it is
 * reached. readBody pulls from the request's BodySource in 16 KiB reads under a byte limit. chain
 * wraps middleware from the last one to the first, and writeError drops Content-Length and sets
 * plain-text headers before writing.
 */
#include "platform/http/handler.hpp"

#include <algorithm>

#include "platform/http/url_decode.hpp"

namespace ostrel::platform::http {

namespace {

// Calls `visit(key, value)` for each decodable pair of a raw query, in order,
// until it returns true. Pairs with a ';' or an invalid escape are skipped,
// as Go's url.ParseQuery does.
template <class Visit>
void forEachQueryPair(std::string_view query, Visit visit) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // When no '&' is left, this pair is the last one, so the loop ends after it.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pairs, as from "a&&b" or a trailing '&', are skipped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    // Without '=', substr(0, npos) takes the whole pair as the key and the value stays empty, so
    // "flag" counts as present with "".
    auto key = percentDecode(pair.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    // percentDecode gives an empty optional on a bad escape, which drops only this pair.
    if (!key || !value) continue;
    if (visit(*key, *value)) return;
  }
}

}  // namespace

std::string_view Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : pathParams) {
    if (k == name) return v;
  }
  return {};
}

std::string Request::queryValue(std::string_view key) const {
  std::string found;
  // Stops at the first matching key, so a repeated key yields its first decoded value; the value
  // is moved out rather than copied.
  forEachQueryPair(rawQuery, [&](std::string& k, std::string& v) {
    if (k != key) return false;
    found = std::move(v);
    return true;
  });
  return found;
}

bool Request::hasQuery(std::string_view key) const {
  bool found = false;
  // The assignment doubles as the stop signal: it turns true at the first matching key and ends
  // the scan.
  forEachQueryPair(rawQuery, [&](const std::string& k, const std::string&) { return found = (k == key); });
  return found;
}

BodyResult Request::readBody(std::size_t limit) {
  BodyResult result;
  // A request with no body source yields empty data and status ok.
  if (!body) return result;
  // Reserves at most `limit` bytes, so a huge declared Content-Length cannot reserve more than is
  // kept.
  if (contentLength > 0) result.data.reserve(static_cast<std::size_t>(std::min<long long>(contentLength, limit)));
  char buf[16 * 1024];
  for (;;) {
    // Ask for one byte beyond the limit so an over-long body is noticed.
    std::size_t room = limit - result.data.size();
    // With limit 5 and nothing read yet, room is 5 and the read asks for 6; at the limit, room is
    // 0 and a 1-byte read tells whether the body goes on.
    long n = body->read(buf, room < sizeof buf ? room + 1 : sizeof buf);
    if (n < 0) {
      result.status = BodyStatus::ioError;
      return result;
    }
    if (n == 0) return result;
    std::size_t got = static_cast<std::size_t>(n);
    // Keeps exactly the first `limit` bytes: "hello!" with limit 5 keeps "hello".
    if (result.data.size() + got > limit) {
      result.data.append(buf, limit - result.data.size());
      result.status = BodyStatus::tooLarge;
      return result;
    }
    result.data.append(buf, got);
  }
}

Handler chain(const std::vector<Middleware>& middleware, Handler inner) {
  // Walking from the last middleware inward makes the first listed outermost: [a, b, c] gives
  // a(b(c(inner))).
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) inner = (*it)(std::move(inner));
  return inner;
}

void writeError(ResponseWriter& w, std::string_view body, int status) {
  Headers& h = w.header();
  // The length set earlier would not match the body written here.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string text;
  text.reserve(body.size() + 1);
  text.append(body).push_back('\n');
  w.write(text);
}

}  // namespace ostrel::platform::http
