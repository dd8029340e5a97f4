// A small HTTP server that plays an outside service in tests: it records every
// request it receives and answers from canned replies chosen by method and
// path. A path is exact ("/v1/items") or a pattern whose "{name}" segments
// each stand for one non-empty segment ("/v1/items/{id}/status"); an exact
// path wins over a pattern. Requests without a canned reply get 404 with an
// empty body.
//
//   RecordingServer ledger;
//   ledger.reply("POST", "/api/v1/artifacts", {.status = 201, .body = R"({"id":"a1"})"});
//   ... point the code under test at ledger.url() ...
//   auto reqs = ledger.requests();
//   EXPECT_EQ(reqs.at(0).headers.get("Authorization"), "Bearer k");
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/handler.hpp"
#include "tests/kit/test_server.hpp"

namespace ostrel::tests::kit {

struct RecordedRequest {
  std::string method;
  std::string target;  // raw request target ("/a%20b?x=1")
  std::string path;    // decoded path
  std::string query;   // raw query (text after '?')
  platform::http::Headers headers;
  std::string body;
};

struct CannedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // sent as given
  std::string body{};
  std::chrono::milliseconds delay{0};  // wait before answering (cut short when the server stops)
  bool closeWithoutAnswer = false;     // drop the connection instead of answering
  std::size_t hugeBodyBytes = 0;       // when > 0: a body of this many 'x' bytes instead of `body`
};

class RecordingServer {
 public:
  RecordingServer();
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // Sets the reply for `method` ("" = any method) at `path` (no query).
  // A method-specific reply wins over an any-method reply. Thread-safe.
  void reply(std::string method, std::string path, CannedReply reply);
  // A JSON reply: "Content-Type: application/json" and `json` as the body.
  void replyJson(std::string method, std::string path, int status, std::string json);
  // A custom handler for `method` ("" = any) at `path`, for doubles that must
  // compute their answer. The request is still recorded (body read first).
  void handle(std::string method, std::string path, platform::http::Handler handler);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The requests to `path` (exact, decoded), in arrival order.
  std::vector<RecordedRequest> requestsTo(std::string_view path) const;
  std::size_t count() const;
  // Waits until at least `n` requests were recorded; false on time-out.
  bool waitForCount(std::size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  void clearRequests();

  unsigned short port() const { return server_->port(); }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string url() const { return server_->url(); }

 private:
  struct Route;
  void serve(platform::http::ResponseWriter& w, platform::http::Request& r);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::optional<TestServer> server_;
};

}  // namespace ostrel::tests::kit
