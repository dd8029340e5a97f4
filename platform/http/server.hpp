// The HTTP/1.1 server: asynchronous accept, read and write on a few I/O
// threads; each request's handler runs on a worker pool that grows on demand
// up to a cap, so a handler blocked on an outbound call or a child process
// never stalls other connections.
//
// Limits: header-read time-out (a request's headers must arrive within it),
// idle keep-alive time-out, header size limit (431 when exceeded), lazily read
// request bodies (the handler chooses its own limit through Request::readBody).
// Malformed requests get 400 and the connection is closed; a client that
// disconnects mid-request costs no worker beyond the handler already running.
//
//   Server server({.addr = ":8090", .handler = router.handler()});
//   Error err = server.listenAndServe();   // blocks; returns Server::errClosed() after shutdown()
//   ...
//   Error err = server.shutdown(15s);      // from another thread
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/errors/result.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::platform::http {

struct ServerOptions {
  std::string addr = ":8090";  // "host:port"; empty host = every address (dual-stack); port 0 = any free port
  Handler handler{};
  std::size_t ioThreads = 2;
  std::size_t maxWorkers = 512;  // cap of the handler worker pool
  std::chrono::seconds headerTimeout{10};
  std::chrono::seconds idleTimeout{120};
  // A request-body read or a reply write that makes no progress for this
  // long fails and closes the connection.
  std::chrono::seconds ioStallTimeout{120};
  std::size_t maxHeaderBytes = 1 << 20;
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
