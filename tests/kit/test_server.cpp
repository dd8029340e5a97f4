/*
 * Runs a platform HTTP server on a free loopback port in a background thread. The constructor
 * listens before starting the thread, so port() and url() are valid as soon as it returns. stop()
 * shuts the server down and joins the thread only once, and the destructor calls it.
 */
#include "tests/kit/test_server.hpp"

#include <cstdio>
#include <cstdlib>

namespace ostrel::tests::kit {

TestServer::TestServer(platform::http::Handler handler) : TestServer(platform::http::ServerOptions{.handler = std::move(handler)}) {}

TestServer::TestServer(platform::http::ServerOptions options) {
  // Port 0 makes the system pick a free port, which is read back after listen().
  options.addr = "127.0.0.1:0";
  server_ = std::make_unique<platform::http::Server>(std::move(options));
  if (platform::Error err = server_->listen()) {
    std::fprintf(stderr, "TestServer: %s\n", err.message().c_str());
    std::abort();
  }
  port_ = server_->port();
  thread_ = std::thread([this] { server_->serve(); });
}

TestServer::~TestServer() { stop(std::chrono::milliseconds(200)); }

std::string TestServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

platform::Error TestServer::stop(std::chrono::milliseconds timeout) {
  // The stopped_ flag makes a second call, including the destructor's, return no error without
  // joining again.
  if (stopped_) return {};
  stopped_ = true;
  platform::Error err = server_->shutdown(timeout);
  thread_.join();
  return err;
}

}  // namespace ostrel::tests::kit
