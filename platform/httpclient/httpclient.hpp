// Outbound HTTP over libcurl.
//
//   httpclient::Client ledger({.timeout = 10s, .maxBody = 32 << 20, .truncateBody = true});
//   auto r = ledger.send(ctx, {.method = "POST", .url = base + "/v1/artifacts", .headers = h, .body = json});
//   if (!r) return r.error();        // Post "http://...": <reason>
//   if (r->status / 100 != 2) ...
//
//   // A reply too large to hold: the body goes to a sink as it arrives.
//   auto r = controller.send(ctx, req, sink);   // r->body stays empty
//
// - Only http and https URLs, also when following redirects; redirects are
//   followed (at most 10) only when the client is built to follow them, the
//   way browsers and Go's client do: 301, 302 and 303 turn the request into
//   a GET without a body (HEAD stays HEAD), 307 and 308 repeat method and
//   body; Authorization and cookies go only to the first host and its
//   subdomains.
// - Time limit of one call, redirects included: the smaller of the client's
//   timeout and the time the Context has left. A cancelled Context stops the transfer within about
//   a second. Failures name the cause: "context deadline exceeded",
//   "context canceled", "Client.Timeout exceeded".
// - The response body is capped at maxBody bytes: a longer body is an error,
//   or, with truncateBody, cut at the cap and flagged. With maxErrorBody, the
//   body of a reply outside 200-299 is cut at that size and flagged (never an
//   error), so a refusal costs no more than its text is worth.
// - The URL's path is sent as given: no "." or ".." segment is removed.
// - Only the headers given are sent (curl adds no Accept, Content-Type or
//   Expect of its own); a header name or value with a line break is refused.
// - A Client is cheap to copy and safe to use from many threads; copies share
//   a small pool of connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/http/headers.hpp"

namespace ostrel::platform::httpclient {

inline const Error kDeadlineExceeded("context deadline exceeded");
inline const Error kCanceled("context canceled");
inline const Error kClientTimeout("Client.Timeout exceeded");

struct Request {
  std::string method = "GET";
  std::string url;
  http::Headers headers{};
  std::string body{};  // sent when non-empty
};

struct Response {
  int status = 0;
  http::Headers headers;  // of the final response
  std::string body;
  bool truncated = false;  // body cut at maxBody (truncateBody only) or at maxErrorBody
};

// Receives a reply as it arrives: `head` once, with the status and headers of
// the final response, before any body byte (also when the body is empty);
// then `body` with each piece in order. Returning false from either stops the
// transfer, and the send fails with "stopped by the receiver". A send that
// fails after `head` was called has delivered only part of the body.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool head(int status, const http::Headers& headers) = 0;
  virtual bool body(std::string_view piece) = 0;
};

struct ClientOptions {
  std::chrono::milliseconds timeout{0};  // whole exchange; 0: only the Context limits it
  std::size_t maxBody = 32u << 20;
  bool truncateBody = false;
  std::size_t maxErrorBody = 0;  // 0: maxBody applies to every reply
  bool followRedirects = false;
  std::string caPem{};  // trusted CA certificates (PEM) for https in place of the system's; empty: the system's
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // One exchange. The error value is a transport failure (any HTTP status is
  // a Response): `<Method> "<url>": <reason>`, whose cause() is the reason
  // alone, for callers that must not show the URL.
  Result<Response> send(const Context& ctx, const Request& request) const;
  // One exchange whose reply body goes to `sink` instead of memory: no
  // maxBody, maxErrorBody or truncateBody applies, and the Response holds
  // the status and headers only. Memory stays flat whatever the body's size.
  Result<Response> send(const Context& ctx, const Request& request, BodySink& sink) const;

  const ClientOptions& options() const { return options_; }

 private:
  struct Pool;
  // One exchange with redirects followed as the options say; the reply body
  // goes to `sink` when one is given (then no redirect is followed).
  Result<Response> perform(const Context& ctx, const Request& request, BodySink* sink) const;
  // One request and its reply, nothing followed; `redirectTo` (when given)
  // receives the resolved Location of a 3xx reply.
  Result<Response> exchange(const Context& ctx, const Request& request, Context::Clock::time_point deadline,
                            bool ctxBinds, std::string* redirectTo, BodySink* sink) const;
  ClientOptions options_;
  std::shared_ptr<Pool> pool_;
};

// "scheme://host[:port]" of `url`, without user information, path, query or
// fragment; "" when `url` does not parse. For naming a peer in log lines and
// replies without the secrets its URL may carry.
std::string originOf(const std::string& url);

}  // namespace ostrel::platform::httpclient
