/*
 * Registers fixed paths on the recording server in the constructor. The stall, stall-once and hold
 * handlers block in wait, which shares the mutex and condition variable with release, and the
 * destructor calls release so that held handlers can return. stall-once flips stalledOnce_ under
 * the mutex, so only the first request to arrive stalls even when several come at once.
 */
#include "tests/doubles/webhook_receiver.hpp"

namespace ostrel::tests::doubles {

namespace http = platform::http;

namespace {

// The number after the last '/' of `path`.
int lastNumber(std::string_view path) {
  const std::string_view tail = path.substr(path.rfind('/') + 1);
  int n = 0;
  // Non-digits are skipped rather than ending the number: a tail of "5x0" gives 50, and an empty
  // tail gives 0.
  for (char c : tail) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : n;
  return n;
}

}  // namespace

WebhookReceiver::WebhookReceiver(std::chrono::milliseconds stall) : stall_(stall) {
  server_.handle("", "/status/{n}", [](http::ResponseWriter& w, http::Request& r) { w.writeHeader(lastNumber(r.path)); });
  server_.handle("", "/redirect/{n}", [](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Location", "/landed");
    w.writeHeader(lastNumber(r.path));
  });
  server_.reply("", "/landed", {.status = 204});
  server_.handle("", "/stall", [this](http::ResponseWriter& w, http::Request& r) {
    wait(r, false);
    w.writeHeader(204);
  });
  server_.handle("", "/stall-once", [this](http::ResponseWriter& w, http::Request& r) {
    bool first;
    {
      std::lock_guard lock(mu_);
      first = !stalledOnce_;
      stalledOnce_ = true;
    }
    if (first) wait(r, false);
    w.writeHeader(200);
  });
  server_.handle("", "/hold", [this](http::ResponseWriter& w, http::Request& r) {
    wait(r, true);
    w.writeHeader(204);
  });
}

WebhookReceiver::~WebhookReceiver() { release(); }

void WebhookReceiver::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

void WebhookReceiver::wait(http::Request& r, bool hold) {
  const auto until = std::chrono::steady_clock::now() + stall_;
  std::unique_lock lock(mu_);
  // Wakes every 20 ms to recheck the deadline and the request's context, which do not notify cv_;
  // release wakes holds at once. A stall does not look at released_.
  while (!r.ctx.done() && (hold ? !released_ : std::chrono::steady_clock::now() < until)) {
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace ostrel::tests::doubles
