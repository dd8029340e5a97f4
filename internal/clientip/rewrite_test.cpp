#include "internal/clientip/rewrite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/http/recorder.hpp"

namespace ostrel::clientip {
namespace {

namespace http = platform::http;

struct Seen {
  std::string remoteAddr;
  std::string client;  // FromRequest in the next stage
  bool proxied = false;  // viaTrustedProxy in the next stage
};

Seen run(const http::Middleware& mw, std::string remote, std::vector<std::pair<std::string, std::string>> headers) {
  auto r = http::newRequest("GET", "/x", "", std::move(remote));
  for (auto& [k, v] : headers) r.headers.add(k, v);
  Seen seen;
  http::ResponseRecorder w;
  mw([&](http::ResponseWriter&, http::Request& req) { seen = {req.remoteAddr, FromRequest(req), viaTrustedProxy(req)}; })(w, r);
  return seen;
}

TEST(AddressRewrite, OnlyFromATrustedPeer) {
  auto mw = addressRewriteMiddleware(std::make_shared<const TrustedProxies>(parseCIDRs("10.0.0.0/8")));
  struct Case {
    const char* name;
    const char* remote;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* want;
  } cases[] = {
      {"true-client-ip first", "10.0.0.1:5", {{"True-Client-IP", " 203.0.113.7 "}, {"X-Real-IP", "198.51.100.1"}}, "203.0.113.7"},
      {"x-real-ip", "10.0.0.1:5", {{"X-Real-IP", "198.51.100.1"}}, "198.51.100.1"},
      {"forwarded-for skips trusted entries", "10.0.0.1:5", {{"X-Forwarded-For", "198.51.100.2, 10.9.9.9"}}, "198.51.100.2"},
      {"not an address", "10.0.0.1:5", {{"X-Real-IP", "client.example"}}, "10.0.0.1:5"},
      {"no header", "10.0.0.1:5", {}, "10.0.0.1:5"},
      {"untrusted peer", "192.0.2.9:5", {{"X-Real-IP", "198.51.100.1"}}, "192.0.2.9:5"},
  };
  for (const auto& c : cases) {
    Seen seen = run(mw, c.remote, c.headers);
    EXPECT_EQ(seen.remoteAddr, c.want) << c.name;
    // The request still counts as proxied once its address names the client.
    EXPECT_EQ(seen.proxied, std::string_view(c.remote) == "10.0.0.1:5") << c.name;
  }
}

TEST(AddressRewrite, PutsTheListInTheContext) {
  auto mw = addressRewriteMiddleware(std::make_shared<const TrustedProxies>(parseCIDRs("10.0.0.0/8")));
  // FromRequest in a later stage sees the proxy list: the trusted rewritten
  // address stays, and CF-Connecting-IP from a trusted peer counts.
  EXPECT_EQ(run(mw, "10.0.0.1:5", {{"CF-Connecting-IP", "203.0.113.8"}}).client, "203.0.113.8");
  EXPECT_EQ(run(mw, "192.0.2.9:5", {{"CF-Connecting-IP", "203.0.113.8"}}).client, "192.0.2.9");
}

}  // namespace
}  // namespace ostrel::clientip
