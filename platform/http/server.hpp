// The HTTP/1.1 server: asynchronous accept, read and write on a few I/O
// threads. Once a request's headers are in, its route decides where it runs:
// an inline route on the I/O thread that read it, a blocking one on a worker
// pool that grows on demand up to a cap, so a handler blocked on an outbound
// call or a child process never stalls other connections. The I/O thread reads
// a routed request's body (up to the route's limit) before the handler runs,
// so a slow sender holds a connection, never a worker; a request the handler
// will refuse on its headers alone (ServerOptions::admits) is not read, and
// the bodies read ahead share a server-wide budget of disk bytes (503 past it).
//
// Limits: open connections (below the descriptor limit; at the cap new ones
// wait in the backlog), header-read time-out (a request's headers must arrive
// within it), idle keep-alive time-out, header size limit (431 when exceeded,
// also for a single field of 64 KiB or more), the route's body limit (bytes
// read ahead), the no-progress time-out while a body is read or a reply
// written. Malformed requests, an HTTP/1.1 request without exactly one Host,
// and a Transfer-Encoding not ending in chunked get 400 and the connection is
// closed before any handler runs; a client that disconnects mid-request costs
// no worker beyond the handler already running, and that handler's
// Request::ctx is cancelled once the server notices. "OPTIONS *" is answered
// 200 by the server itself. No exception on an I/O thread ends the process:
// it closes the connection concerned and is logged.
//
// Replies: a handler's reply is sent with Content-Length when it is complete
// at the end (and small, or from an inline route); after flush(), or when it
// grows large, a blocking route's reply is streamed with chunked encoding. A
// handler that throws AbortHandler (or any exception) gets its connection
// closed without a further byte.
//
//   Server server({.addr = ":8090", .handler = router.handler(), .routes = router.lookup()});
//   Error err = server.listenAndServe();   // blocks; returns Server::errClosed() after shutdown()
//   ...
//   Error err = server.shutdown(15s);      // from another thread
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/errors/result.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::platform::http {

// How long an inline handler may hold its I/O thread before the server warns,
// by default: 20 ms in debug builds, where a route declared inline by mistake
// shows in the tests; not measured in release builds.
#ifdef NDEBUG
inline constexpr std::chrono::milliseconds kInlineHoldWarning{0};
#else
inline constexpr std::chrono::milliseconds kInlineHoldWarning{20};
#endif

// The default of ServerOptions::spooledBodyBudget: 1 GiB.
inline constexpr unsigned long long kDefaultSpooledBodyBudget = 1ull << 30;

struct ServerOptions {
  // "host:port", "[v6]:port" or ":port"; an empty host is every address
  // (IPv6 and IPv4 on one socket); port 0 picks a free port.
  std::string addr = ":8090";
  Handler handler{};
  // Which requests run inline on the I/O thread and how much body the server
  // reads before the handler (Router::lookup()). Empty: every request runs on
  // the worker pool and its handler reads the body as it goes.
  RouteLookup routes{};
  std::size_t ioThreads = 0;  // 0: one per CPU this process may run on
  std::size_t maxWorkers = 512;  // cap of the handler worker pool
  // A request's headers must arrive within this time from the connection's
  // start, or from the first byte of a request on a kept-alive connection.
  std::chrono::seconds headerTimeout{10};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::seconds idleTimeout{120};
  // A request-body read or a reply write that makes no progress for this
  // long fails and closes the connection.
  std::chrono::seconds ioStallTimeout{120};
  std::size_t maxHeaderBytes = 1 << 20;
  // Open connections at most; 0: the open-file limit less a reserve for
  // files, child processes and outbound calls. At the cap the server closes
  // idle kept-alive connections and accepts no more until one closes.
  std::size_t maxConnections = 0;
  // An inline handler that holds its I/O thread longer than this writes one
  // line naming its route to standard error. Zero: not measured.
  std::chrono::milliseconds inlineHoldWarning = kInlineHoldWarning;
  // Whether a request may reach its route, decided on its headers alone
  // (the handler's own admission check, such as a missing API key). A
  // blocking request it refuses is served without reading its body ahead
  // and without "100 Continue": its handler, which will refuse it, runs at
  // once, and the unread body is drained within a small bound or the
  // connection closed. Empty: every request may.
  std::function<bool(const Request&)> admits{};
  // Body bytes read ahead past the first 64 KiB of each body (the part kept
  // on disk), over all connections at once. A body whose Content-Length
  // would pass it is answered 503 before any of it is read; a chunked body
  // when it passes it. 0: no limit.
  unsigned long long spooledBodyBudget = kDefaultSpooledBodyBudget;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listen address. Separate from serve() so a caller can learn the
  // bound port first. Error text like "listen tcp :8090: bind: Address already in use".
  Error listen();
  // The bound port (after listen()).
  unsigned short port() const;
  // Serves until shutdown(); returns errClosed() then, or another error.
  Error serve();
  Error listenAndServe();

  // Stops accepting, closes idle connections, waits for active requests until
  // `timeout`; then closes what is left. Returns an error when the time ran
  // out ("context deadline exceeded"). Safe to call from any thread, once.
  Error shutdown(std::chrono::milliseconds timeout);

  static const Error& errClosed();  // "http: Server closed"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::platform::http
