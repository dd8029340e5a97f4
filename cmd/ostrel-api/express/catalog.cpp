/*
 * Caches the upstream catalog body for kCatalogCacheTTL behind a mutex. A copy within the TTL is
 * served as it is. Otherwise the upstream is fetched, and a 2xx, untruncated body replaces the
 * cache. Each failure answers 502 and nothing is stored.
 */
#include "cmd/ostrel-api/express/catalog.hpp"

#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app::express {

namespace http = platform::http;

CatalogCache::CatalogCache(std::string upstreamURL, platform::Clock clock, platform::httpclient::ClientOptions client)
    : url_(std::move(upstreamURL)), clock_(std::move(clock)), client_(std::move(client)) {}

platform::httpclient::ClientOptions CatalogCache::options() {
  // With truncateBody set, an oversized body comes back marked truncated instead of as an error,
  // and the handler turns that into READ_ERROR.
  return {.timeout = std::chrono::seconds(10), .maxBody = kMaxCatalogBody, .truncateBody = true, .maxErrorBody = 4096};
}

void CatalogCache::handleCatalog(http::ResponseWriter& w, http::Request& r) const {
  std::shared_ptr<const std::string> body;
  {
    std::lock_guard lock(mu_);
    // The shared pointer is copied under the lock, so the reply is written outside it.
    if (body_ && clock_() - storedAt_ < kCatalogCacheTTL) body = body_;
  }
  if (body) return http::writeEncodedJSON(w, 200, *body);

  const auto upstreamFailed = [&](std::string_view why) {
    platform::log::printf("Catalog fetch failed: {}", why);
    http::writeFailure(w, 502, "UPSTREAM_ERROR", "Failed to fetch catalog from upstream");
  };
  // After the TTL, a failed fetch answers 502 even though an older body is still held.
  if (url_.empty()) return upstreamFailed("JORV_CATALOG_URL is not set");
  auto reply = client_.send(r.ctx, {.method = "GET", .url = url_});
  if (!reply) return upstreamFailed(reply.error().message());
  if (reply->status < 200 || reply->status > 299) {
    return upstreamFailed("upstream answered status " + std::to_string(reply->status));
  }
  if (reply->truncated) {
    platform::log::printf("Catalog fetch failed: body larger than {} bytes", kMaxCatalogBody);
    return http::writeFailure(w, 502, "READ_ERROR", "Failed to read catalog response");
  }
  // The lock is not held during the fetch, so concurrent misses may each fetch, and the last to
  // store wins; the timestamp is taken after the fetch.
  body = std::make_shared<const std::string>(std::move(reply->body));
  {
    std::lock_guard lock(mu_);
    body_ = body;
    storedAt_ = clock_();
  }
  http::writeEncodedJSON(w, 200, *body);
}

}  // namespace ostrel::app::express
