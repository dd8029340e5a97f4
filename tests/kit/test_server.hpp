// Runs a Handler on a free loopback port inside the test process.
//
//   TestServer srv(router.handler());
//   auto r = fetch(srv.url() + "/health");
//
// The server listens on 127.0.0.1 with an ephemeral port; it is shut down
// (active requests cancelled) when the TestServer is destroyed.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/http/handler.hpp"
#include "platform/http/server.hpp"

namespace ostrel::tests::kit {

class TestServer {
 public:
  // Serves `handler` with default server settings.
  explicit TestServer(platform::http::Handler handler);
  // Serves with the given settings; `options.addr` is replaced by "127.0.0.1:0".
  explicit TestServer(platform::http::ServerOptions options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string url() const;

  // Shuts the server down within `timeout` (idempotent; the destructor calls
  // it with a short time-out). Returns the shutdown error, if any.
  platform::Error stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

 private:
  std::unique_ptr<platform::http::Server> server_;
  std::thread thread_;
  unsigned short port_ = 0;
  bool stopped_ = false;
};

}  // namespace ostrel::tests::kit
