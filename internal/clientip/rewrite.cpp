/*
 * Builds the stage that, for peers in the proxy list, replaces the request's remote address by the
 * client address named in forwarding headers, and stores the list in the context for later stages.
 */
#include "internal/clientip/rewrite.hpp"

#include <string>
#include <string_view>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::clientip {

namespace http = platform::http;

http::Middleware addressRewriteMiddleware(std::shared_ptr<const TrustedProxies> proxies) {
  return [proxies](http::Handler next) -> http::Handler {
    return [proxies, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      using platform::strfmt::trimSpace;
      const auto& trusted = *proxies;
      // Stored for every request, even from unlisted peers, so FromRequest downstream sees the
      // list.
      r.ctx = withTrustedProxies(r.ctx, proxies);
      if (trusted.isTrustedPeer(r.remoteAddr)) {
        r.ctx = withTrustedPeer(r.ctx);
        std::string_view client = trimSpace(r.headers.get("True-Client-IP"));
        if (client.empty()) client = trimSpace(r.headers.get("X-Real-IP"));
        if (client.empty()) client = trusted.forwardedFor(r.headers.get("X-Forwarded-For"));
        if (parseIP(client)) r.remoteAddr = std::string(client);
      }
      next(w, r);
    };
  };
}

}  // namespace ostrel::clientip
