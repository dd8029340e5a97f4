// The client address rewrite stage, for a server behind trusted proxies: puts
// the proxy list in the request's context (for FromRequest and later stages)
// and, when the immediate peer is one of the proxies, replaces the request's
// remote address by the client the proxy names: the first present of
// "True-Client-IP" and "X-Real-IP" (trimmed), else the client of
// X-Forwarded-For (TrustedProxies::forwardedFor). A value that is not an IP
// address leaves the remote address as it was.
#pragma once

#include <memory>

#include "internal/clientip/clientip.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::clientip {

platform::http::Middleware addressRewriteMiddleware(std::shared_ptr<const TrustedProxies> proxies);

}  // namespace ostrel::clientip
