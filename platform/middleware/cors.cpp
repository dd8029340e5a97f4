/*
 * Builds CORS middleware from configured origins. A preflight (OPTIONS with Origin and a requested
 * method) is answered directly with 200 and never passed on. Any other request gets the allow
 * headers when its origin and method pass, then always goes to the next handler. Origins are
 * matched case-insensitively as all, exact or single-wildcard patterns by one matcher shared by
 * every handler the middleware builds.
 */
#include "platform/middleware/cors.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::platform::middleware {

namespace {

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
    // Only the first letter and each letter after a hyphen are capitalised: "x-REQUEST-id" becomes
    // "X-Request-Id".
    startOfWord = c == '-';
  }
  return out;
}

class OriginMatcher {
 public:
  explicit OriginMatcher(const std::vector<std::string>& origins) {
    for (const auto& o : origins) {
      std::string lower = o;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // A lone star admits every origin, and Allow-Origin is then answered with "*".
      if (lower == "*") {
        all_ = true;
      } else if (auto star = lower.find('*'); star != std::string::npos) {
        // The pattern is split at the first star into prefix and suffix; any further star stays
        // literal in the suffix.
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
      // The length check keeps prefix and suffix from overlapping: pattern a*ab admits aXab but
      // not ab, although ab starts with a and ends with ab.
      return lower.size() >= w.first.size() + w.second.size() && lower.starts_with(w.first) && lower.ends_with(w.second);
    });
  }

 private:
  bool all_ = false;
  std::vector<std::string> exact_;
  std::vector<std::pair<std::string, std::string>> wildcards_;
};

constexpr std::string_view kCORSMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
constexpr std::string_view kCORSHeaders[] = {"Accept", "Authorization", "Content-Type", "Origin"};

bool methodAdmitted(std::string_view m) {
  return std::find(std::begin(kCORSMethods), std::end(kCORSMethods), m) != std::end(kCORSMethods);
}

}  // namespace

http::Middleware corsMiddleware(const CORSSettings& settings) {
  auto matcher = std::make_shared<const OriginMatcher>(settings.origins);
  return [matcher](http::Handler next) -> http::Handler {
    return [matcher, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      auto& h = w.header();
      std::string_view origin = r.headers.get("Origin");
      std::string_view requestedMethod = r.headers.get("Access-Control-Request-Method");
      // Without Access-Control-Request-Method, an OPTIONS request is treated as an ordinary one
      // and goes to the next handler.
      const bool preflight = r.method == "OPTIONS" && r.headers.has("Origin") && !requestedMethod.empty();
      if (!preflight) {
        h.add("Vary", "Origin");
        // Methods of non-preflight requests are compared as sent, case included.
        if (!origin.empty() && matcher->admits(origin) && methodAdmitted(r.method)) {
          h.set("Access-Control-Allow-Origin", matcher->all() ? std::string_view("*") : origin);
          h.set("Access-Control-Allow-Credentials", "true");
        }
        next(w, r);
        return;
      }

      h.add("Vary", "Origin");
      h.add("Vary", "Access-Control-Request-Method");
      h.add("Vary", "Access-Control-Request-Headers");
      // The requested method is upper-cased before checking, so get is admitted and echoed as GET.
      const std::string method = upper(requestedMethod);
      std::vector<std::string> requested;
      bool headersOK = true;
      for (std::string_view list : r.headers.values("Access-Control-Request-Headers")) {
        for (std::string_view one : strfmt::splitList(list, ',')) {
          std::string canonical = canonicalHeader(one);
          // Every requested name is still collected after a failure, but one unlisted name fails
          // the whole preflight.
          headersOK = headersOK && std::find(std::begin(kCORSHeaders), std::end(kCORSHeaders), canonical) != std::end(kCORSHeaders);
          requested.push_back(std::move(canonical));
        }
      }
      // A failed preflight still gets 200, with only the Vary headers and no allow headers.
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
        // Browsers may cache this preflight result for 300 seconds.
        h.set("Access-Control-Max-Age", "300");
      }
      w.writeHeader(200);
    };
  };
}

}  // namespace ostrel::platform::middleware
