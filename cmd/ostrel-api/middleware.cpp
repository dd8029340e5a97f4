/*
 * Builds each stage of the server's global request chain as a function that wraps the next handler
 * and returns a new one, and globalChain puts them in order. Logging and recovery sit outermost,
 * so the log line sees the status that recovery or a later stage wrote, and recovery catches
 * exceptions from every stage after it. The address rewrite is added only when trusted proxies are
 * configured, and it runs before the rate limiter and authentication, so both of those see the
 * rewritten remote address. CORS answers preflights itself; every other request passes on toward
 * authentication and the route.
 */
#include "cmd/ostrel-api/middleware.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "cmd/ostrel-api/settings.hpp"
#include "internal/auth/auth.hpp"
#include "internal/clientip/clientip.hpp"
#include "internal/ratelimit/ratelimit.hpp"
#include "pkg/metrics/collector.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::app {

namespace {

namespace strfmt = platform::strfmt;

// Makes a copy and upper-cases it byte by byte; the unsigned char parameter keeps bytes above 127
// from reaching toupper as negative values. For example, a requested method of "delete" becomes
// "DELETE" and so still matches kCORSMethods.
std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// "content-type" -> "Content-Type".
std::string canonicalHeader(std::string_view s) {
  std::string out(s);
  bool startOfWord = true;
  for (char& c : out) {
    c = startOfWord ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                    : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The flag is taken from the already converted character, so each letter that follows a hyphen
    // starts a new word: "x-api-KEY" becomes "X-Api-Key".
    startOfWord = c == '-';
  }
  return out;
}

}  // namespace

http::Middleware requestLogMiddleware() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      const std::string peer = r.remoteAddr;  // before any rewrite
      const auto start = std::chrono::steady_clock::now();
      // Only the later stages are timed. Status and byte count are read after next returns, so
      // they include anything that recovery or the deadline stage wrote.
      next(w, r);
      const auto took = std::chrono::steady_clock::now() - start;
      // A status of 0 means no stage called writeHeader; such a request is logged as 200.
      const int status = w.status() == 0 ? 200 : w.status();
      // The cut applies only when the target is strictly longer than the limit. A 1024-byte target
      // is logged whole, while a 1027-byte one is logged as its first 1024 bytes followed by
      // kCutMarker.
      const bool cut = r.target.size() > kLoggedTargetBytes;
      const std::string_view target = std::string_view(r.target).substr(0, kLoggedTargetBytes);
      platform::log::request(fmt::format("\"{} {}://{}{}{} {}\" from {} - {} {}B in {}", r.method,
                                         r.tls ? "https" : "http", r.host, target, cut ? kCutMarker : "", r.proto,
                                         peer, status, w.bytesWritten(), platform::timefmt::formatDuration(took)));
    };
  };
}

http::Middleware recoveryMiddleware() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // report captures w and r by reference and is only called inside this handler. The catch
      // block runs after unwinding has finished, so the printed frames start at this handler, not
      // at the throw point.
      auto report = [&](std::string_view what) {
        platform::log::printf("panic: {}", what);
        void* frames[64];
        // At most 64 frames are captured, and backtrace_symbols_fd writes them straight to the
        // descriptor instead of returning an allocated array.
        int n = backtrace(frames, 64);
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
        // For an upgrade request no status is written at all, leaving it at 0, as the test checks.
        if (r.headers.get("Connection") != "Upgrade") w.writeHeader(500);
      };
      // AbortHandler is caught first so that it is rethrown rather than logged and turned into a
      // 500, whether or not it derives from std::exception.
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

http::Middleware addressRewriteMiddleware(std::shared_ptr<const clientip::TrustedProxies> proxies) {
  return [proxies](http::Handler next) -> http::Handler {
    return [proxies, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // trusted refers into the shared list, which the closure's copy of proxies keeps alive for
      // as long as the handler exists.
      const auto& trusted = *proxies;
      // The list is put in the context whether or not this peer is trusted.
      r.ctx = clientip::withTrustedProxies(r.ctx, proxies);
      if (trusted.isTrustedPeer(r.remoteAddr)) {
        // The headers are tried in order: True-Client-IP, then X-Real-IP, then X-Forwarded-For
        // read through the trusted list. The first non-empty one wins even if it then fails to
        // parse, in which case the address stays unchanged.
        std::string_view client = strfmt::trimSpace(r.headers.get("True-Client-IP"));
        if (client.empty()) client = strfmt::trimSpace(r.headers.get("X-Real-IP"));
        if (client.empty()) client = trusted.forwardedFor(r.headers.get("X-Forwarded-For"));
        // Only a parsable address replaces remoteAddr; otherwise the peer address as received is
        // kept.
        if (clientip::parseIP(client)) r.remoteAddr = std::string(client);
      }
      next(w, r);
    };
  };
}

http::Middleware deadlineMiddleware(std::chrono::milliseconds timeout) {
  return [timeout](http::Handler next) -> http::Handler {
    return [timeout, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // outer stays alive while the derived context is in use. mine is a separate copy, so the
      // deadline check and the cancel below act on this stage's context even if a later stage
      // replaces r.ctx.
      const platform::Context outer = r.ctx;
      r.ctx = outer.withTimeout(timeout);
      const platform::Context mine = r.ctx;
      next(w, r);
      // The check happens after next returns, so a slow handler is never interrupted; it only
      // learns of the deadline through its context. A status already written stays, as the test's
      // 201 case shows.
      if (mine.deadlineExceeded()) w.writeHeader(504);
      mine.cancel();  // release the deadline's resources
    };
  };
}

std::vector<std::string> loadCORSOrigins(const ChainSettings& settings) {
  // Configured origins win in every environment and are returned unchanged. In production an empty
  // setting admits no origin instead of falling back to the local ones.
  if (!settings.corsOrigins.empty()) return settings.corsOrigins;
  if (settings.production) {
    platform::log::printf(
        "WARNING: JORV_CORS_ORIGINS not set in production — CORS will reject all cross-origin requests");
    return {};
  }
  // Outside production the three local development ports are admitted, plus the configured front
  // end URL.
  return {"http://localhost:3000", "http://localhost:8080", "http://localhost:5173", settings.frontendURL};
}

namespace {

class OriginMatcher {
 public:
  explicit OriginMatcher(const std::vector<std::string>& origins) {
    for (const auto& o : origins) {
      std::string lower = o;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower == "*") {
        all_ = true;
      } else if (auto star = lower.find('*'); star != std::string::npos) {
        // Only the first '*' splits the origin; any later '*' stays literal inside the suffix.
        wildcards_.push_back({lower.substr(0, star), lower.substr(star + 1)});
      } else {
        exact_.push_back(std::move(lower));
      }
    }
  }
  bool all() const { return all_; }
  bool admits(std::string_view origin) const {
    if (all_) return true;
    std::string lower(origin);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(exact_.begin(), exact_.end(), lower) != exact_.end()) return true;
    return std::any_of(wildcards_.begin(), wildcards_.end(), [&](const auto& w) {
      return lower.size() >= w.first.size() + w.second.size() && lower.starts_with(w.first) && lower.ends_with(w.second);
    });
  }

 private:
  bool all_ = false;
  std::vector<std::string> exact_;
  std::vector<std::pair<std::string, std::string>> wildcards_;
};

// Methods are compared exactly, so the method entries must be upper case. Headers are compared
// after canonicalHeader, so the header entries must be in canonical form.
constexpr std::string_view kCORSMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
constexpr std::string_view kCORSHeaders[] = {"Accept", "Authorization", "Content-Type", "Origin"};

bool methodAdmitted(std::string_view m) {
  return std::find(std::begin(kCORSMethods), std::end(kCORSMethods), m) != std::end(kCORSMethods);
}

}  // namespace

http::Middleware corsMiddleware(std::vector<std::string> origins) {
  auto matcher = std::make_shared<const OriginMatcher>(origins);
  return [matcher](http::Handler next) -> http::Handler {
    return [matcher, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      auto& h = w.header();
      std::string_view origin = r.headers.get("Origin");
      std::string_view requestedMethod = r.headers.get("Access-Control-Request-Method");
      // A preflight needs OPTIONS, an Origin header and a non-empty requested method. An OPTIONS
      // request without the method takes the pass-through branch and reaches the route.
      const bool preflight = r.method == "OPTIONS" && r.headers.has("Origin") && !requestedMethod.empty();
      if (!preflight) {
        // Vary: Origin is added even when nothing is admitted, because the reply still depends on
        // the origin.
        h.add("Vary", "Origin");
        if (!origin.empty() && matcher->admits(origin) && methodAdmitted(r.method)) {
          // With a "*" entry the literal "*" is sent. Otherwise the request's own origin is echoed
          // back as received, original case included.
          h.set("Access-Control-Allow-Origin", matcher->all() ? std::string_view("*") : origin);
          h.set("Access-Control-Allow-Credentials", "true");
        }
        next(w, r);
        return;
      }

      h.add("Vary", "Origin");
      h.add("Vary", "Access-Control-Request-Method");
      h.add("Vary", "Access-Control-Request-Headers");
      const std::string method = upper(requestedMethod);
      std::vector<std::string> requested;
      bool headersOK = true;
      // Every Access-Control-Request-Headers value, and every comma-separated piece within it, is
      // checked; one piece outside kCORSHeaders refuses the whole preflight. Admitted pieces are
      // echoed back in canonical form, so "authorization, content-type" yields "Authorization,
      // Content-Type".
      for (std::string_view list : r.headers.values("Access-Control-Request-Headers")) {
        for (std::string_view one : strfmt::splitList(list, ',')) {
          std::string canonical = canonicalHeader(one);
          headersOK = headersOK && std::find(std::begin(kCORSHeaders), std::end(kCORSHeaders), canonical) != std::end(kCORSHeaders);
          requested.push_back(std::move(canonical));
        }
      }
      // Any failed check leaves out every allow header, but the reply is still 200 and still
      // carries the three Vary values.
      if (matcher->admits(origin) && methodAdmitted(method) && headersOK) {
        h.set("Access-Control-Allow-Origin", matcher->all() ? std::string_view("*") : origin);
        h.set("Access-Control-Allow-Methods", method);
        if (!requested.empty()) {
          std::string joined;
          for (const auto& one : requested) {
            if (!joined.empty()) joined += ", ";
            joined += one;
          }
          h.set("Access-Control-Allow-Headers", joined);
        }
        h.set("Access-Control-Allow-Credentials", "true");
        h.set("Access-Control-Max-Age", "300");
      }
      // The preflight is answered here and never passed to next, so later stages such as
      // authentication never see it.
      w.writeHeader(200);
    };
  };
}

http::Middleware hstsMiddleware(bool always) {
  return [always](http::Handler next) -> http::Handler {
    return [always, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (always || r.tls || http::equalsIgnoreCase(r.headers.get("X-Forwarded-Proto"), "https")) {
        w.header().set("Strict-Transport-Security", "max-age=63072000; includeSubDomains; preload");
      }
      next(w, r);
    };
  };
}

http::Middleware securityHeadersMiddleware() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      auto& h = w.header();
      // set replaces any value placed by an earlier stage, so these four headers override earlier
      // ones; stages after this one can still change them.
      h.set("X-Content-Type-Options", "nosniff");
      h.set("X-Frame-Options", "DENY");
      h.set("Referrer-Policy", "strict-origin-when-cross-origin");
      h.set("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
      next(w, r);
    };
  };
}

std::vector<http::Middleware> globalChain(const ChainSettings& settings, metrics::Collector& collector) {
  std::vector<http::Middleware> chain = {requestLogMiddleware(), recoveryMiddleware()};
  // The parsed list moves into the rewrite stage only when configured. Otherwise it is dropped,
  // and no stage reads the forwarding headers.
  auto proxies = std::make_shared<const clientip::TrustedProxies>(clientip::parseCIDRs(settings.trustedProxies));
  if (proxies->configured()) {
    platform::log::printf("trusted proxies configured ({}): honoring forwarding headers", "JORV_TRUSTED_PROXIES");
    chain.push_back(addressRewriteMiddleware(std::move(proxies)));
  } else {
    platform::log::printf("no trusted proxies configured; ignoring client forwarding headers (set {} behind a proxy)",
                          "JORV_TRUSTED_PROXIES");
  }
  // Uses the default 30-second timeout.
  chain.push_back(deadlineMiddleware());
  chain.push_back(corsMiddleware(loadCORSOrigins(settings)));
  chain.push_back(hstsMiddleware(settings.tls));
  chain.push_back(ratelimit::AddressMiddleware());
  chain.push_back(securityHeadersMiddleware());
  // collector is captured by reference, so it must outlive the chain.
  chain.push_back([&collector](http::Handler next) { return collector.InstrumentHandler(std::move(next)); });
  chain.push_back(auth::AuthMiddleware(auth::loadKeys(settings.apiKeys), auth::loadWorkspaceMap(settings.workspaceMap)));
  return chain;
}

}  // namespace ostrel::app
