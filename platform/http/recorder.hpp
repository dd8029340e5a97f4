// An in-memory ResponseWriter, a string body and a request builder (the
// counterpart of Go's httptest.ResponseRecorder / NewRequest). Handler tests
// use them, and so does a handler that runs another handler in process and
// reworks its reply (the unified deploy): the recorder keeps the reply whole,
// so it serves only replies of bounded size, never streamed ones.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace ostrel::platform::http {

class ResponseRecorder final : public ResponseWriter {
 public:
  Headers& header() override { return header_; }
  void writeHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
    sent_ = header_;
  }
  bool write(std::string_view bytes) override {
    if (status_ == 0) writeHeader(200);
    body_.append(bytes);
    return true;
  }
  void flush() override { ++flushes_; }
  int status() const override { return status_; }
  std::size_t bytesWritten() const override { return body_.size(); }

  // The status as a client sees it: 200 when the handler wrote nothing.
  int code() const { return status_ == 0 ? 200 : status_; }
  // Headers as they were when the status was written.
  const Headers& sentHeaders() const { return status_ == 0 ? header_ : sent_; }
  const std::string& body() const { return body_; }
  int flushes() const { return flushes_; }

 private:
  Headers header_;
  Headers sent_;
  std::string body_;
  int status_ = 0;
  int flushes_ = 0;
};

class StringBody final : public BodySource {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  long read(char* buf, std::size_t n) override {
    n = std::min(n, data_.size() - pos_);
    data_.copy(buf, n, pos_);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// A request as the server would build it: `target` is split into path and
// query (the path is used as given, already decoded).
inline Request newRequest(std::string method, std::string_view target, std::string body = {},
                          std::string remoteAddr = "192.0.2.1:1234") {
  Request r;
  r.method = std::move(method);
  r.target = std::string(target);
  auto q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.rawQuery = std::string(target.substr(q + 1));
  r.proto = "HTTP/1.1";
  r.host = "example.com";
  r.peerAddr = remoteAddr;
  r.remoteAddr = std::move(remoteAddr);
  r.contentLength = static_cast<long long>(body.size());
  r.body = std::make_shared<StringBody>(std::move(body));
  return r;
}

}  // namespace ostrel::platform::http
