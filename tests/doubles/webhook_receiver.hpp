// A double of an alert webhook receiver on the test kit's recording server:
// it records every delivery (method, path, headers, body) and answers by path
//   /status/<n>      status n (204, 500, 503, ...)
//   /redirect/<n>    status n (301, 302, 303, 307, 308) with "Location: /landed"
//   /landed          204
//   /stall           nothing until the stall time has passed, then 204
//   /stall-once      the first delivery stalls as /stall, later ones get 200
//   /hold            nothing until release(), then 204
// Stalls and holds end early when the receiver goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/recording_server.hpp"

namespace ostrel::tests::doubles {

class WebhookReceiver {
 public:
  explicit WebhookReceiver(std::chrono::milliseconds stall = std::chrono::seconds(60));
  ~WebhookReceiver();
  WebhookReceiver(const WebhookReceiver&) = delete;
  WebhookReceiver& operator=(const WebhookReceiver&) = delete;

  // The receiver's URL for `path` ("/status/500").
  std::string url(std::string_view path) const { return server_.url() + std::string(path); }
  // The deliveries to `path`, in arrival order.
  std::vector<kit::RecordedRequest> deliveries(std::string_view path) const { return server_.requestsTo(path); }
  // Lets every held delivery, and later ones, answer.
  void release();

  kit::RecordingServer& server() { return server_; }

 private:
  // Waits until released (hold) or the stall time has passed (stall), or the request ends.
  void wait(platform::http::Request& r, bool hold);

  std::chrono::milliseconds stall_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stalledOnce_ = false;
  kit::RecordingServer server_;
};

}  // namespace ostrel::tests::doubles
