// GET /api/v1/catalog: the app catalog of the upstream catalog service
// (JORV_CATALOG_URL, an https URL ending in /catalog.json), passed on as it
// came and kept in memory for five minutes.
//
//   - A body younger than 300 seconds is served from memory (at exactly 300 it
//     is stale); otherwise one GET upstream, limited to 10 seconds in all.
//   - Answers: 200 with the body; 502 UPSTREAM_ERROR "Failed to fetch catalog
//     from upstream" when no URL is set, the request failed or timed out, or
//     the upstream answered outside 2xx; 502 READ_ERROR "Failed to read
//     catalog response" when the body runs past 10 MiB. Only a complete 2xx
//     body is cached, and a stale body is never served after a failed fetch.
//   - The lock is held only to look at or replace the stored body, never
//     during the fetch; requests that find the body stale each fetch, and the
//     last to finish stays in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock/clock.hpp"
#include "platform/http/handler.hpp"
#include "platform/httpclient/httpclient.hpp"

namespace ostrel::app::express {

inline constexpr std::chrono::seconds kCatalogCacheTTL{300};
inline constexpr std::size_t kMaxCatalogBody = 10u << 20;

class CatalogCache {
 public:
  // `upstreamURL` empty: every request answers 502 UPSTREAM_ERROR. `clock`
  // ages the stored body. `client` fetches; tests hand in one that trusts
  // their own CA.
  CatalogCache(std::string upstreamURL, platform::Clock clock, platform::httpclient::ClientOptions client = options());

  // The upstream client's options: 10 seconds, a 10 MiB body, 4 KiB of a refusal.
  static platform::httpclient::ClientOptions options();

  void handleCatalog(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  std::string url_;
  platform::Clock clock_;
  platform::httpclient::Client client_;
  mutable std::mutex mu_;  // catalogMu
  mutable std::shared_ptr<const std::string> body_;
  mutable platform::TimePoint storedAt_{};
};

}  // namespace ostrel::app::express
