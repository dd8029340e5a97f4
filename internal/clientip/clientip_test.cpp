/*
 * Table tests of the clientip helpers: which peers a CIDR list covers, which client address a
 * request yields from each forwarding header, how the list reaches FromRequest through the request
 * context, and how parseIP folds IPv4-mapped IPv6 into IPv4.
 */
#include "internal/clientip/clientip.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"

namespace ostrel::clientip {
namespace {

namespace http = platform::http;

TEST(ClientIP, TrustedListMatching) {
  TrustedProxies t(parseCIDRs("10.0.0.0/8, 192.168.1.5 ,not-an-address,,2001:db8::/32,::ffff:172.16.0.0/108"));
  struct Case {
    const char* remote;
    bool trusted;
  } cases[] = {
      {"10.2.3.4:5000", true},         {"192.168.1.5:80", true},       {"192.168.1.6:80", false},
      {"[2001:db8::1]:443", true},     {"[2001:db9::1]:443", false},   {"172.16.9.9:1", true},
      {"172.32.0.1:1", false},         {"[::ffff:10.1.1.1]:80", true}, {"10.1.1.1", true},
      {"garbage:80", false},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(t.isTrustedPeer(c.remote), c.trusted) << c.remote;
  EXPECT_FALSE(TrustedProxies({}).isTrustedPeer("10.0.0.1:1"));
}

TEST(ClientIP, FromRequest) {
  TrustedProxies t(parseCIDRs("10.0.0.0/8"));
  struct Case {
    const char* name;
    const char* remote;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* want;
  } cases[] = {
      {"untrusted peer ignores every header", "198.51.100.7:9", {{"CF-Connecting-IP", "1.1.1.1"}, {"X-Real-IP", "2.2.2.2"}, {"X-Forwarded-For", "3.3.3.3"}}, "198.51.100.7"},
      {"cf wins over x-real-ip", "10.0.0.1:9", {{"X-Real-IP", "2.2.2.2"}, {"CF-Connecting-IP", " 1.1.1.1 "}}, "1.1.1.1"},
      {"x-real-ip", "10.0.0.1:9", {{"X-Real-IP", "2.2.2.2"}}, "2.2.2.2"},
      {"xff right-most untrusted entry", "10.0.0.1:9", {{"X-Forwarded-For", "6.6.6.6, 203.0.113.9, 10.0.0.1"}}, "203.0.113.9"},
      {"xff client cannot forge by prepending", "10.0.0.1:9", {{"X-Forwarded-For", "1.2.3.4, 203.0.113.9"}}, "203.0.113.9"},
      {"xff all trusted gives left-most", "10.0.0.1:9", {{"X-Forwarded-For", "10.0.0.3, 10.0.0.2"}}, "10.0.0.3"},
      {"trusted peer without headers", "10.0.0.1:9", {}, "10.0.0.1"},
      {"bare host without port", "10.0.0.9", {}, "10.0.0.9"},
      {"ipv6 peer", "[2001:db8::5]:9", {}, "2001:db8::5"},
  };
  for (const auto& c : cases) {
    auto r = http::newRequest("GET", "/", "", c.remote);
    for (auto [k, v] : c.headers) r.headers.add(k, v);
    EXPECT_EQ(t.fromRequest(r), c.want) << c.name;
  }
}

TEST(ClientIP, FromRequestUsesTheListInTheContext) {
  auto r = http::newRequest("GET", "/", "", "10.0.0.1:9");
  r.headers.add("X-Real-IP", "2.2.2.2");
  EXPECT_EQ(FromRequest(r), "10.0.0.1") << "no list: no proxy is trusted";
  EXPECT_EQ(TrustedProxiesFromContext(r.ctx), nullptr);
  auto list = std::make_shared<const TrustedProxies>(parseCIDRs("10.0.0.0/8"));
  // The test checks that the context holds the same list object, not a copy.
  r.ctx = withTrustedProxies(r.ctx, list);
  EXPECT_EQ(TrustedProxiesFromContext(r.ctx), list.get());
  EXPECT_EQ(FromRequest(r), "2.2.2.2");
}

TEST(ClientIP, ParseIPNormalisesMappedAddresses) {
  auto ip = parseIP("::ffff:192.0.2.1");
  ASSERT_TRUE(ip);
  EXPECT_TRUE(ip->v4);
  EXPECT_EQ(ip->str(), "192.0.2.1");
  // A host with a port and an empty string both fail to parse.
  EXPECT_FALSE(parseIP("192.0.2.1:80"));
  EXPECT_FALSE(parseIP(""));
}

}  // namespace
}  // namespace ostrel::clientip
