/*
 * Parses IP addresses and CIDR lists and uses them to find a request's client address. parseIP
 * turns IPv4-mapped IPv6 into IPv4, so Network::contains compares only like families.
 * TrustedProxies holds the parsed networks and believes forwarding headers only when the peer's
 * host is in one of them. The list travels in the context, and a missing list means no proxy is
 * trusted.
 */
#include "internal/clientip/clientip.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::clientip {

namespace {

namespace strfmt = platform::strfmt;

// The twelve leading bytes that mark an IPv4-mapped IPv6 address; the IPv4 address follows in the
// last four.
constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::string IPAddr::str() const {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<IPAddr> parseIP(std::string_view text) {
  // The copy needs room for a terminating NUL, so text of INET6_ADDRSTRLEN characters or more is
  // rejected before the memcpy.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IPAddr ip;
  if (inet_pton(AF_INET, buf, ip.bytes.data()) == 1) {
    ip.v4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, buf, ip.bytes.data()) != 1) return std::nullopt;
  if (std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), ip.bytes.begin())) {
    // Moves the embedded IPv4 bytes to the front and zeroes the rest, giving the same IPAddr that
    // parsing the dotted form would.
    std::memmove(ip.bytes.data(), ip.bytes.data() + 12, 4);
    std::fill(ip.bytes.begin() + 4, ip.bytes.end(), 0);
    ip.v4 = true;
  }
  return ip;
}

bool Network::contains(const IPAddr& ip) const {
  if (ip.v4 != base.v4) return false;
  int bits = prefix;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    // Whole bytes compare under 0xff and the last partial byte keeps its top bits: prefix 20
    // checks bytes 0 and 1 fully and byte 2 under 0xf0. Prefix 0 compares nothing and matches
    // every address of the family.
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((ip.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
  }
  return true;
}

std::vector<Network> parseCIDRs(std::string_view text) {
  std::vector<Network> out;
  for (std::string_view entry : strfmt::splitList(text, ',')) {
    auto slash = entry.find('/');
    auto ip = parseIP(entry.substr(0, slash));
    if (!ip) continue;
    int maxBits = ip->v4 ? 32 : 128;
    int prefix = maxBits;
    if (slash != std::string_view::npos) {
      std::string_view bits = entry.substr(slash + 1);
      // A CIDR written in IPv4-mapped form counts its prefix over 128 bits.
      bool mappedForm = ip->v4 && entry.substr(0, slash).find(':') != std::string_view::npos;
      auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      if (ec != std::errc() || end != bits.data() + bits.size() || bits.empty()) continue;
      if (mappedForm) {
        if (prefix < 96 || prefix > 128) continue;
        prefix -= 96;
      }
      if (prefix < 0 || prefix > maxBits) continue;
    }
    out.push_back(Network{*ip, prefix});
  }
  return out;
}

std::string_view hostOf(std::string_view remoteAddr) {
  if (remoteAddr.starts_with('[')) {
    auto close = remoteAddr.find(']');
    if (close != std::string_view::npos) return remoteAddr.substr(1, close - 1);
    return remoteAddr;
  }
  auto colon = remoteAddr.rfind(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (colon == std::string_view::npos || remoteAddr.find(':') != colon) return remoteAddr;
  return remoteAddr.substr(0, colon);
}

bool TrustedProxies::contains(std::string_view host) const {
  if (networks_.empty()) return false;
  auto ip = parseIP(host);
  if (!ip) return false;
  for (const auto& n : networks_) {
    if (n.contains(*ip)) return true;
  }
  return false;
}

std::string_view TrustedProxies::forwardedFor(std::string_view header) const {
  const std::vector<std::string_view> entries = strfmt::splitList(header, ',');
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!contains(*it)) return *it;
  }
  return entries.empty() ? std::string_view() : entries.front();
}

std::string TrustedProxies::fromRequest(const platform::http::Request& r) const {
  if (isTrustedPeer(r.remoteAddr)) {
    for (const char* name : {"CF-Connecting-IP", "X-Real-IP"}) {
      std::string_view v = strfmt::trimSpace(r.headers.get(name));
      if (!v.empty()) return std::string(v);
    }
    std::string_view xff = forwardedFor(r.headers.get("X-Forwarded-For"));
    if (!xff.empty()) return std::string(xff);
  }
  return std::string(hostOf(r.remoteAddr));
}

platform::Context withTrustedProxies(const platform::Context& ctx, std::shared_ptr<const TrustedProxies> proxies) {
  return ctx.withValue<TrustedProxies>(std::move(proxies));
}

const TrustedProxies* TrustedProxiesFromContext(const platform::Context& ctx) { return ctx.value<TrustedProxies>(); }

std::string FromRequest(const platform::http::Request& r) {
  const TrustedProxies* proxies = TrustedProxiesFromContext(r.ctx);
  return proxies != nullptr ? proxies->fromRequest(r) : std::string(hostOf(r.remoteAddr));
}

bool viaTrustedProxy(const platform::http::Request& r) {
  const TrustedProxies* proxies = TrustedProxiesFromContext(r.ctx);
  // Looks at peerAddr, while fromRequest decides on the host of remoteAddr.
  return proxies != nullptr && proxies->configured() && proxies->isTrustedPeer(r.peerAddr);
}

}  // namespace ostrel::clientip
