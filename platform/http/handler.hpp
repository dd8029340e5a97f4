// The handler model of the server: Go net/http's, in C++.
//
//   using Handler    = std::function<void(ResponseWriter&, Request&)>;
//   using Middleware = std::function<Handler(Handler)>;
//
// A handler that writes nothing answers 200 with an empty body. A route is
// declared inline (short work in memory: it runs on the I/O thread that read
// the request) or blocking (outbound calls, child processes, file or database
// I/O, waits, streamed replies: it runs on the server's worker pool).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/http/headers.hpp"

namespace ostrel::platform::http {

// Source of a request body. The server's implementation reads from the
// connection on demand; tests may use a string.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads up to `n` bytes into `buf`. Returns the number read; 0 at the end of
  // the body. Returns -1 on an I/O error (client gone, time-out, bad chunking).
  virtual long read(char* buf, std::size_t n) = 0;
};

// Where a route's handler runs.
enum class Dispatch {
  inlined,   // on the I/O thread that read the request; the reply is sent whole
  blocking,  // on the worker pool
};

// How the server serves a route, known once a request's headers are in.
struct RouteSpec {
  Dispatch dispatch = Dispatch::blocking;
  // The server reads up to this many body bytes (and one more, to tell an
  // over-long body) before the handler runs. Empty: the handler reads the
  // body from the connection as it goes (blocking routes only).
  std::optional<std::size_t> bodyLimit{};
};
inline constexpr RouteSpec inlineRoute{Dispatch::inlined, 0};
constexpr RouteSpec blockingRoute(std::size_t bodyLimit) { return {Dispatch::blocking, bodyLimit}; }
// How the route that takes `method` and decoded `path` is served.
using RouteLookup = std::function<RouteSpec(std::string_view method, std::string_view path)>;

enum class BodyStatus { ok, tooLarge, ioError };

struct BodyResult {
  std::string data;
  BodyStatus status = BodyStatus::ok;
  bool ok() const { return status == BodyStatus::ok; }
};

struct Request {
  std::string method;      // "GET"
  std::string target;      // raw request target, as received ("/a%2Fb?x=1")
  std::string path;        // percent-decoded path, without query
  std::string rawQuery;    // text after '?', undecoded
  std::string proto;       // "HTTP/1.1"
  std::string host;        // Host header (or the authority of an absolute target)
  std::string remoteAddr;  // "1.2.3.4:5678" or "[::1]:5678"; IPv4-mapped IPv6 peers are reported as IPv4
  // The immediate peer as received, in the form of remoteAddr. The client
  // address rewrite changes remoteAddr, never this: trust in a proxy is
  // decided on it.
  std::string peerAddr;
  bool tls = false;
  Headers headers;
  Context ctx = Context::background();

  // Routing results, set by the Router before it calls the route's handler.
  // `routePattern` is visible to middleware that wraps the router once the
  // inner handler returns ("/api/v1/workload/{id}"; empty when nothing matched).
  std::string routePattern;
  std::vector<std::pair<std::string, std::string>> pathParams;

  std::shared_ptr<BodySource> body;  // never null when built by the server
  long long contentLength = -1;      // -1 when unknown (chunked); 0 without a body

  // The path parameter `name`, or "" when absent.
  std::string_view pathValue(std::string_view name) const;
  // The first value of query parameter `key`, percent-decoded ('+' is a space), or "".
  std::string queryValue(std::string_view key) const;
  // True when the query has parameter `key` (even with an empty value).
  bool hasQuery(std::string_view key) const;

  // Reads the whole body, refusing bodies over `limit` bytes (status tooLarge;
  // `data` then holds the first `limit` bytes). May be called once.
  BodyResult readBody(std::size_t limit);
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Headers to send; changes after the status is written have no effect.
  virtual Headers& header() = 0;
  // Sends the status line and headers. Later calls are ignored.
  virtual void writeHeader(int status) = 0;
  // Writes body bytes, sending status 200 first when none was written.
  // Returns false when the client is gone.
  virtual bool write(std::string_view bytes) = 0;
  // Pushes buffered bytes to the client (streamed replies).
  virtual void flush() = 0;

  // Read-back for logging and metrics: 0 until a status was written.
  virtual int status() const = 0;
  virtual std::size_t bytesWritten() const = 0;
  bool wroteHeader() const { return status() != 0; }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// Thrown by a handler to abandon the reply: the server closes the connection
// without sending anything more, and logs nothing (Go's http.ErrAbortHandler).
// Recovery middleware passes it on untouched.
struct AbortHandler {};

// Composes middleware so that the first listed is the outermost.
Handler chain(const std::vector<Middleware>& middleware, Handler inner);

// Writes `status` with a plain-text body, like Go's http.Error:
// "Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options: nosniff", body + "\n".
void writeError(ResponseWriter& w, std::string_view body, int status);

}  // namespace ostrel::platform::http
