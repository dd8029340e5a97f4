// Blocking HTTP client for tests, and a raw socket exchange for requests that
// no well-behaved client would send.
//
//   auto r = fetch(srv.url() + "/api/v1/convert", {.method = "POST", .headers = {{"X-API-Key", "k"}}, .body = "{}"});
//   EXPECT_EQ(r.status, 200);
//   EXPECT_EQ(r.headers.get("content-type"), "application/json");
//
//   std::string back = rawExchange(srv.port(), "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n");
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/headers.hpp"

namespace ostrel::tests::kit {

struct FetchOptions {
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers{};  // sent as given, in order
  std::string body{};                                        // sent when non-empty (or when sendBody)
  bool sendBody = false;                                     // send `body` even when it is empty
  std::chrono::milliseconds timeout{10000};                  // whole exchange
};

struct FetchResult {
  int status = 0;                   // 0 when the exchange failed
  platform::http::Headers headers;  // case-insensitive lookup; repeated fields kept in order
  std::string body;
  std::string error;                // transport failure text; empty on success
  bool ok() const { return error.empty(); }
};

// One HTTP/1.1 exchange (no redirects followed, no "Expect: 100-continue").
FetchResult fetch(const std::string& url, const FetchOptions& options = {});

// Connects to 127.0.0.1:`port`, writes `bytes`, and returns everything read
// back until the peer closes or `timeout` passes (or "" when it cannot connect).
std::string rawExchange(unsigned short port, std::string_view bytes,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace ostrel::tests::kit
