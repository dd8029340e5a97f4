// The address of the client that made a request.
//
// Forwarding headers are believed only when the request's immediate peer is
// a trusted proxy (CIDR networks or single addresses, comma-separated). The
// list travels in the request's context, put there by the stage that honors
// forwarding headers; without one no proxy is trusted. From a trusted peer the client is the first
// present of "CF-Connecting-IP", "X-Real-IP" and X-Forwarded-For; in
// X-Forwarded-For, which clients write themselves, the client is the
// right-most entry that is not itself a trusted proxy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::clientip {

struct IPAddr {
  bool v4 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four bytes
  std::string str() const;
};

// Parses an IPv4 or IPv6 address; an IPv4-mapped IPv6 address becomes IPv4.
std::optional<IPAddr> parseIP(std::string_view text);

struct Network {
  IPAddr base;
  int prefix = 0;
  bool contains(const IPAddr& ip) const;
};

// Entries separated by commas, trimmed; CIDR or single addresses; others skipped.
std::vector<Network> parseCIDRs(std::string_view text);

// The host part of "host:port" / "[v6]:port"; the whole text when it has no port.
std::string_view hostOf(std::string_view remoteAddr);

class TrustedProxies {
 public:
  explicit TrustedProxies(std::vector<Network> networks) : networks_(std::move(networks)) {}
  bool configured() const { return !networks_.empty(); }
  bool contains(std::string_view host) const;
  // Whether the immediate peer of `remoteAddr` is a trusted proxy.
  bool isTrustedPeer(std::string_view remoteAddr) const { return contains(hostOf(remoteAddr)); }
  // The client named by X-Forwarded-For: its right-most entry that is not a
  // trusted proxy (the left-most when all are), trimmed; "" when empty.
  std::string_view forwardedFor(std::string_view header) const;
  // The client address of `r` with the rules above.
  std::string fromRequest(const platform::http::Request& r) const;

 private:
  std::vector<Network> networks_;
};

// A context carrying `proxies`, and the list a context carries (nullptr when
// none: no proxy is trusted).
platform::Context withTrustedProxies(const platform::Context& ctx, std::shared_ptr<const TrustedProxies> proxies);
const TrustedProxies* TrustedProxiesFromContext(const platform::Context& ctx);

// The client address of `r` with the list its context carries.
std::string FromRequest(const platform::http::Request& r);

// Whether `r` came through a trusted proxy: its context carries a list and
// the immediate peer as received (Request::peerAddr, never the address the
// rewrite put in its place) is on it. Headers that name a person or a
// client are believed only then.
bool viaTrustedProxy(const platform::http::Request& r);

}  // namespace ostrel::clientip
