#include "platform/http/connection.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>

#include "platform/http/wire.hpp"

namespace ostrel::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// A reply is buffered whole (and sent with Content-Length) up to this size;
// beyond it, or after flush(), it is streamed in chunks.
constexpr std::size_t kBufferLimit = 64 * 1024;
// Unread request body that is read and dropped to keep a connection open.
constexpr std::size_t kDrainBudget = 256 * 1024;
constexpr std::size_t kScratchSize = 16 * 1024;
// An idle connection keeps at most this much buffer memory; larger buffers
// left by the last exchange are given back.
constexpr std::size_t kIdleKeep = 8 * 1024;
constexpr std::size_t kIdleRead = 4 * 1024;
// Header bytes taken from the socket per read.
constexpr std::size_t kHeaderRead = 16 * 1024;
// Request body bytes taken from the socket per read.
constexpr std::size_t kBodyRead = 64 * 1024;
constexpr std::chrono::milliseconds kLinger{500};

constexpr std::string_view k400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request";
constexpr std::string_view k500 =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n500 "
    "Internal Server Error";
// The spool budget is spent: a body is refused before any of it is read.
constexpr std::string_view k503 =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: 1\r\nContent-Length: 94\r\n"
    "Connection: close\r\n\r\n{\"error\":{\"code\":\"SERVER_BUSY\",\"message\":\"Too many request bodies in progress; "
    "retry later\"}}\n";
constexpr std::string_view k431 =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
    "close\r\n\r\n431 Request Header Fields Too Large";

std::string formatRemote(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  std::string out = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  out.push_back(':');
  out.append(std::to_string(ep.port()));
  return out;
}

// Header text with CR and LF replaced by spaces, so no value can start a new line.
void appendSanitised(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

bool isParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// A request's framing must be unambiguous before anything reads its body or
// the next request: an HTTP/1.1 request names exactly one Host, and a
// Transfer-Encoding whose last coding is not chunked leaves the body length
// unknown, so the bytes after the header could be taken for another request.
template <class Parser>
bool framingIsSound(const Parser& parser) {
  const auto& msg = parser.get();
  if (msg.version() >= 11 && msg.count(bhttp::field::host) != 1) return false;
  return parser.chunked() || msg.find(bhttp::field::transfer_encoding) == msg.end();
}

}  // namespace

// The ResponseWriter of one exchange. The reply is kept whole in `body_` when
// it fits and the handler does not flush; otherwise the head goes out first
// and the body follows in chunks (or raw when the handler set Content-Length).
class Connection::Writer final : public ResponseWriter {
 public:
  explicit Writer(Connection& c) : c_(c) {}

  // `whole`: the reply is kept whole and sent when the handler returns
  // (inline handlers, which must not wait on the client).
  void reset(bool isHead, bool http10, bool whole) {
    header_ = Headers{};
    status_ = 0;
    bytes_ = 0;
    head_.clear();
    body_.clear();
    isHead_ = isHead;
    http10_ = http10;
    whole_ = whole;
    streaming_ = chunked_ = clientGone_ = false;
    hasDate_ = hasType_ = handlerClose_ = false;
    bodyAllowed_ = true;
    declaredLength_ = -1;
  }

  Headers& header() override { return header_; }

  void writeHeader(int status) override {
    if (status_ != 0) return;
    if (status < 100 || status > 999) status = 500;
    status_ = status;
    bodyAllowed_ = wire::bodyAllowedForStatus(status);
    wire::appendStatusLine(head_, status);
    for (const auto& [name, value] : header_.fields()) {
      if (equalsIgnoreCase(name, "Content-Length")) {
        long long n = -1;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc() && p == value.data() + value.size() && n >= 0) declaredLength_ = n;
        continue;
      }
      if (equalsIgnoreCase(name, "Transfer-Encoding")) continue;
      if (equalsIgnoreCase(name, "Connection")) {
        handlerClose_ = handlerClose_ || equalsIgnoreCase(value, "close");
        continue;
      }
      hasDate_ = hasDate_ || equalsIgnoreCase(name, "Date");
      hasType_ = hasType_ || equalsIgnoreCase(name, "Content-Type");
      appendSanitised(head_, name);
      head_.append(": ");
      appendSanitised(head_, value);
      head_.append("\r\n");
    }
  }

  bool write(std::string_view bytes) override {
    if (status_ == 0) writeHeader(200);
    if (!bodyAllowed_) return false;
    if (clientGone_) return false;
    if (bytes.empty()) return true;
    bytes_ += bytes.size();
    if (!streaming_ && (whole_ || body_.size() + bytes.size() <= kBufferLimit)) {
      body_.append(bytes);
      return true;
    }
    if (!streaming_) {
      beginStreaming(true);
      send(head_, body_, bytes);
      body_.clear();
      return !clientGone_;
    }
    send({}, bytes, {});
    return !clientGone_;
  }

  void flush() override {
    if (status_ == 0) writeHeader(200);
    if (streaming_ || clientGone_ || whole_) return;
    beginStreaming(!body_.empty());
    send(head_, body_, {});
    body_.clear();
  }

  int status() const override { return status_; }
  std::size_t bytesWritten() const override { return bytes_; }

  // True when the reply's framing or the handler asks to end the connection.
  bool requestsClose() const {
    return handlerClose_ || (streaming_ && !chunked_ && declaredLength_ < 0 && bodyAllowed_ && !isHead_) ||
           (streaming_ && declaredLength_ >= 0 && static_cast<long long>(bytes_) != declaredLength_ && !isHead_);
  }

  // Completes the reply after the handler returned; `finalA` + `finalB` are
  // what is left to send.
  void finish(bool close) {
    if (status_ == 0) writeHeader(200);
    if (streaming_) {
      finalA_ = chunked_ ? std::string_view("0\r\n\r\n") : std::string_view{};
      finalB_ = {};
      return;
    }
    completeHead(!body_.empty(), close);
    // A HEAD reply announces the length of what GET would send, when known.
    if (bodyAllowed_ && (!isHead_ || !body_.empty())) {
      head_.append("Content-Length: ").append(std::to_string(body_.size())).append("\r\n");
    }
    head_.append("\r\n");
    finalA_ = head_;
    finalB_ = (bodyAllowed_ && !isHead_) ? std::string_view(body_) : std::string_view{};
  }
  std::string_view finalA() const { return finalA_; }
  std::string_view finalB() const { return finalB_; }

  // Spare buffer for dropping unread request body once the reply is out.
  std::string& scratch() { return body_; }

  // Gives back large buffers before the connection goes idle.
  void trim() {
    header_ = Headers{};
    if (head_.capacity() > kIdleKeep) std::string().swap(head_);
    if (body_.capacity() > kIdleKeep) std::string().swap(body_);
  }

 private:
  void completeHead(bool hasBody, bool close) {
    if (!hasDate_) head_.append("Date: ").append(wire::httpDate()).append("\r\n");
    if (!hasType_ && hasBody && bodyAllowed_) head_.append("Content-Type: text/plain; charset=utf-8\r\n");
    if (close) {
      head_.append("Connection: close\r\n");
    } else if (http10_) {
      head_.append("Connection: keep-alive\r\n");
    }
  }

  void beginStreaming(bool hasBody) {
    streaming_ = true;
    bool sendsBody = bodyAllowed_ && !isHead_;
    chunked_ = sendsBody && declaredLength_ < 0 && !http10_;
    completeHead(hasBody, c_.mustClose() || requestsClose());
    if (declaredLength_ >= 0 && bodyAllowed_) {
      head_.append("Content-Length: ").append(std::to_string(declaredLength_)).append("\r\n");
    } else if (chunked_) {
      head_.append("Transfer-Encoding: chunked\r\n");
    }
    head_.append("\r\n");
  }

  void send(std::string_view head, std::string_view a, std::string_view b) {
    if (isHead_ || !bodyAllowed_) a = b = {};
    if (head.empty() && a.empty() && b.empty()) return;
    if (!c_.writeSync(head, a, b, chunked_)) clientGone_ = true;
  }

  Connection& c_;
  Headers header_;
  int status_ = 0;
  std::size_t bytes_ = 0;
  std::string head_;
  std::string body_;
  std::string_view finalA_, finalB_;
  long long declaredLength_ = -1;
  bool isHead_ = false, http10_ = false, whole_ = false;
  bool streaming_ = false, chunked_ = false, clientGone_ = false;
  bool hasDate_ = false, hasType_ = false, handlerClose_ = false, bodyAllowed_ = true;
};

// The request body, read from the connection on the handler's thread.
class Connection::Body final : public BodySource {
 public:
  explicit Body(Connection& c) : c_(c) {}
  long read(char* buf, std::size_t n) override { return c_.readBodySync(buf, n); }

 private:
  Connection& c_;
};

std::vector<std::shared_ptr<Connection>> ConnectionCore::liveConnections() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mu);
  out.reserve(live.size());
  for (auto& [_, weak] : live) {
    if (auto c = weak.lock()) out.push_back(std::move(c));
  }
  return out;
}

std::size_t ConnectionCore::openConnections() {
  std::lock_guard lock(mu);
  return live.size();
}

void ConnectionCore::closeIdleKeptAlive(std::size_t most) {
  for (auto& c : liveConnections()) {
    if (most == 0) return;
    if (c->idleKeptAlive()) {
      c->closeIfIdle();
      --most;
    }
  }
}

Connection::Connection(ConnectionCore& core, tcp::socket socket)
    : registration_{core, this},
      core_(core),
      stream_(std::move(socket)),
      writer_(std::make_unique<Writer>(*this)),
      body_(std::make_unique<Body>(*this)) {}

Connection::~Connection() { core_.spoolBudget.give(spoolTaken_); }

Connection::Registration::~Registration() {
  // Under the lock: once `live` is empty the server may go away.
  std::lock_guard lock(core.mu);
  core.live.erase(self);
  if (core.released) core.released();
  core.changed.notify_all();
}

void Connection::start(ConnectionCore& core, tcp::socket socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto remote = socket.remote_endpoint(ec);
  std::shared_ptr<Connection> c(new Connection(core, std::move(socket)));
  if (!ec) c->remoteAddr_ = formatRemote(remote);
  {
    std::lock_guard lock(core.mu);
    core.live.emplace(c.get(), c);
  }
  asio::post(c->stream_.get_executor(), [c] { c->readNext(true); });
}

void Connection::closeIfIdle() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->state_ == State::idle) self->close();
  });
}

void Connection::forceClose() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  state_ = State::closed;
  cancel_.cancel();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

void Connection::readNext(bool first) {
  if (closed_) return;
  if (core_.shuttingDown) {
    close();
    return;
  }
  state_ = State::idle;
  req_ = Request{};
  writer_->trim();
  if (buffer_.size() == 0 && buffer_.capacity() > kIdleKeep) buffer_.shrink_to_fit();
  if (buffer_.size() > 0) {
    headerDeadline_ = std::chrono::steady_clock::now() + core_.options.headerTimeout;
    readHeader();
    return;
  }
  // Wait for the first byte of the next request: a new connection gets the
  // header time-out for the whole header, a kept-alive one the idle time-out.
  if (first) headerDeadline_ = std::chrono::steady_clock::now() + core_.options.headerTimeout;
  idleKeptAlive_.store(!first, std::memory_order_relaxed);
  stream_.expires_after(first ? std::chrono::steady_clock::duration(core_.options.headerTimeout)
                              : std::chrono::steady_clock::duration(core_.options.idleTimeout));
  stream_.async_read_some(buffer_.prepare(kIdleRead), [self = shared_from_this(), first](beast::error_code ec, std::size_t n) {
    if (ec) {
      self->close();
      return;
    }
    self->idleKeptAlive_.store(false, std::memory_order_relaxed);
    self->buffer_.commit(n);
    if (!first) self->headerDeadline_ = std::chrono::steady_clock::now() + self->core_.options.headerTimeout;
    self->readHeader();
  });
}

void Connection::readHeader() {
  state_ = State::readingHeader;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(core_.options.maxHeaderBytes, UINT32_MAX)));
  parser_->body_limit(boost::none);
  parseHeader();
}

// Parses what the buffer holds and reads more until the header is complete.
// Beast refuses a single field of 64 KiB or more by throwing; that is a
// header too large like any other, never a reason to leave the I/O thread.
void Connection::parseHeader() {
  beast::error_code ec = bhttp::error::need_more;
  if (buffer_.size() > 0) {
    if (!parser_->got_some()) skipEmptyLines();
    if (buffer_.size() > 0) {
      try {
        buffer_.consume(parser_->put(buffer_.data(), ec));
      } catch (const std::length_error&) {
        ec = bhttp::error::header_limit;
      }
    }
  }
  if (ec == bhttp::error::need_more) {
    stream_.expires_at(headerDeadline_);
    stream_.async_read_some(buffer_.prepare(kHeaderRead), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec) {
        self->close();
        return;
      }
      self->buffer_.commit(n);
      self->parseHeader();
    });
    return;
  }
  onHeader(ec);
}

// Empty lines before a request line are ignored.
void Connection::skipEmptyLines() {
  auto data = static_cast<const char*>(buffer_.data().data());
  std::size_t n = 0;
  while (n < buffer_.size() && (data[n] == '\r' || data[n] == '\n')) ++n;
  buffer_.consume(n);
}

void Connection::onHeader(beast::error_code ec) {
  if (closed_) return;
  if (ec == bhttp::error::header_limit) {
    replyAndClose(k431);
    return;
  }
  if (ec) {
    if (isParseError(ec)) {
      replyAndClose(k400);
    } else {
      close();
    }
    return;
  }
  stream_.expires_never();
  const auto& msg = parser_->get();
  if (!framingIsSound(*parser_)) {
    replyAndClose(k400);
    return;
  }
  req_.method.assign(msg.method_string());
  req_.target.assign(msg.target());
  if (!wire::parseTarget(req_.method, req_.target, req_)) {
    replyAndClose(k400);
    return;
  }
  req_.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& f : msg) req_.headers.add(f.name_string(), f.value());
  if (req_.host.empty()) req_.host.assign(msg[bhttp::field::host]);
  req_.remoteAddr = remoteAddr_;
  req_.peerAddr = remoteAddr_;
  bodyDone_ = parser_->is_done();
  if (auto len = parser_->content_length()) {
    declaredBody_ = static_cast<long long>(*len);
  } else {
    declaredBody_ = parser_->chunked() ? -1 : 0;
  }
  req_.contentLength = declaredBody_;
  bodyFailed_ = false;
  bodyRead_ = 0;
  keepAlive_ = parser_->keep_alive();
  expectContinue_ = !bodyDone_ && msg.version() >= 11 && equalsIgnoreCase(msg[bhttp::field::expect], "100-continue");
  continueSent_ = false;
  aborted_ = false;
  closeAfter_ = false;
  cancel_ = Context::background().withCancel();
  req_.ctx = cancel_;
  if (req_.path == "*") {
    route_ = inlineRoute;
  } else {
    route_ = core_.options.routes ? core_.options.routes(req_.method, req_.path) : RouteSpec{};
    // The I/O thread never waits on a body inside a handler.
    if (route_.dispatch == Dispatch::inlined && !route_.bodyLimit) route_.bodyLimit = 0;
  }
  if (route_.bodyLimit && !bodyDone_ && route_.dispatch == Dispatch::blocking && core_.options.admits &&
      !core_.options.admits(req_)) {
    // The handler will refuse this request whatever its body: none of it is
    // read ahead, and no "100 Continue" invites it.
    route_.bodyLimit.reset();
  }
  writer_->reset(req_.method == "HEAD", msg.version() == 10, route_.dispatch == Dispatch::inlined);
  state_ = State::active;
  ++exchange_;
  if (route_.bodyLimit && !bodyDone_ && declaredBody_ >= 0 &&
      !takeSpool(std::min<unsigned long long>(declaredBody_, *route_.bodyLimit + 1))) {
    replyAndClose(k503);
    return;
  }
  if (!route_.bodyLimit || bodyDone_) {
    dispatch();
  } else if (expectContinue_) {
    sendContinue([this](bool sent) {
      if (sent) {
        readBodyAhead();
      } else {
        close();
      }
    });
  } else {
    readBodyAhead();
  }
}

// Reads the body into the spool until it ends or passes the route's limit by
// a byte, then runs the handler. No progress for the stall time-out, or bad
// chunking, ends the connection before any handler runs.
void Connection::readBodyAhead() {
  std::string& scratch = writer_->scratch();
  scratch.resize(kScratchSize);
  const auto want = static_cast<std::size_t>(std::min<unsigned long long>(kScratchSize, *route_.bodyLimit + 1 - bodyRead_));
  auto& b = parser_->get().body();
  b.data = scratch.data();
  b.size = want;
  b.more = true;
  stream_.expires_after(core_.options.ioStallTimeout);
  bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this(), want](beast::error_code ec, std::size_t) {
    if (self->closed_) return;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      if (isParseError(ec)) {
        self->replyAndClose(k400);
      } else {
        self->close();
      }
      return;
    }
    self->stream_.expires_never();
    std::string& scratch = self->writer_->scratch();
    const std::size_t got = want - self->parser_->get().body().size;
    self->bodyRead_ += got;
    if (!self->takeSpool(self->bodyRead_)) {  // a chunked body grows past the budget
      self->replyAndClose(k503);
      return;
    }
    if (!self->spool_.append({scratch.data(), got})) {
      std::fprintf(stderr, "http: cannot keep a request body: %s\n", std::strerror(errno));
      self->replyAndClose(k500);
      return;
    }
    self->bodyDone_ = self->parser_->is_done();
    if (self->bodyDone_ || self->bodyRead_ > *self->route_.bodyLimit) {
      scratch.clear();
      self->dispatch();
      return;
    }
    self->readBodyAhead();
  });
}

bool Connection::takeSpool(unsigned long long total) {
  const unsigned long long wanted = SpoolBudget::onDisk(total);
  if (wanted <= spoolTaken_) return true;
  if (!core_.spoolBudget.take(wanted - spoolTaken_)) return false;
  spoolTaken_ = wanted;
  return true;
}

void Connection::releaseSpool() {
  spool_.reset();
  core_.spoolBudget.give(spoolTaken_);
  spoolTaken_ = 0;
}

void Connection::dispatch() {
  // The body source lives in this connection; the handle shares its
  // ownership until the handler has returned.
  BodySource* body = route_.bodyLimit ? static_cast<BodySource*>(&spool_) : body_.get();
  req_.body = std::shared_ptr<BodySource>(shared_from_this(), body);
  if (route_.dispatch == Dispatch::blocking) {
    // A worker's handler learns of a client gone mid-request through its
    // context. An inline handler holds this thread, so nothing could reach it
    // before it returns: its connection is not watched, which saves arming
    // the descriptor for the watch (an epoll_ctl) on every request.
    if (bodyDone_) watchForDisconnect();
    core_.pool.submit([self = shared_from_this()] {
      self->runHandler();
      asio::post(self->stream_.get_executor(), [self] { self->afterHandler(); });
    });
    return;
  }
  const auto warnAfter = core_.options.inlineHoldWarning;
  const auto start = warnAfter.count() > 0 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  runHandler();
  if (warnAfter.count() > 0) {
    // An inline route that takes this long belongs on the worker pool.
    const auto held = std::chrono::steady_clock::now() - start;
    if (held > warnAfter) {
      std::fprintf(stderr, "http: inline route %s held its I/O thread %lld ms\n", req_.routePattern.c_str(),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(held).count()));
    }
  }
  afterHandler();
}

namespace {

// "OPTIONS *" asks about the server, not a resource: it is answered here,
// before any middleware, with 200 and an empty body.
void answerServerOptions(ResponseWriter& w) {
  w.header().set("Content-Length", "0");
  w.writeHeader(200);
}

}  // namespace

void Connection::runHandler() {
  try {
    if (req_.path == "*") {
      answerServerOptions(*writer_);
    } else {
      core_.options.handler(*writer_, req_);
    }
  } catch (const AbortHandler&) {
    aborted_ = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http: panic serving %s: %s\n", remoteAddr_.c_str(), e.what());
    aborted_ = true;
  } catch (...) {
    std::fprintf(stderr, "http: panic serving %s: unknown exception\n", remoteAddr_.c_str());
    aborted_ = true;
  }
  cancel_.cancel();
  req_.body.reset();  // the handle shares this connection's ownership
  releaseSpool();     // gives back its memory, temporary file and budget
  if (!aborted_) {
    closeAfter_ = mustClose() || writer_->requestsClose();
    writer_->finish(closeAfter_);
  }
}

bool Connection::mustClose() const {
  if (!keepAlive_ || core_.shuttingDown || bodyFailed_) return true;
  if (bodyDone_) return false;
  // The client may not send a body we never asked for; and a long unread
  // rest is not worth reading just to keep the connection.
  if (expectContinue_ && !continueSent_) return true;
  return declaredBody_ < 0 || static_cast<unsigned long long>(declaredBody_) - bodyRead_ > kDrainBudget;
}

void Connection::afterHandler() {
  if (closed_) return;
  if (aborted_) {
    close();
    return;
  }
  std::string_view a = writer_->finalA(), b = writer_->finalB();
  if (a.empty() && b.empty()) {
    continueAfterReply();
    return;
  }
  std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
  stream_.expires_after(core_.options.ioStallTimeout);
  asio::async_write(stream_, bufs, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->close();
      return;
    }
    self->stream_.expires_never();
    self->continueAfterReply();
  });
}

void Connection::continueAfterReply() {
  if (closeAfter_) {
    if (bodyDone_) {
      close();
    } else {
      lingerAndClose();
    }
    return;
  }
  if (!bodyDone_) {
    drainThenContinue(kDrainBudget);
    return;
  }
  readNext(false);
}

void Connection::drainThenContinue(std::size_t budget) {
  std::string& scratch = writer_->scratch();
  scratch.resize(kScratchSize);
  auto& b = parser_->get().body();
  b.data = scratch.data();
  b.size = scratch.size();
  b.more = true;
  stream_.expires_after(core_.options.ioStallTimeout);
  bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this(), budget](beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      self->close();
      return;
    }
    std::size_t got = kScratchSize - self->parser_->get().body().size;
    if (self->parser_->is_done()) {
      self->bodyDone_ = true;
      self->readNext(false);
    } else if (got >= budget) {
      self->close();
    } else {
      self->drainThenContinue(budget - got);
    }
  });
}

void Connection::replyAndClose(std::string_view wholeReply) {
  state_ = State::closed;
  stream_.expires_after(core_.options.ioStallTimeout);
  asio::async_write(stream_, asio::buffer(wholeReply.data(), wholeReply.size()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->close();
                      } else {
                        self->lingerAndClose();
                      }
                    });
}

// Half-closes and reads what the client still sends for a moment, so that
// closing with unread data does not reset the connection before the client
// has read the reply.
void Connection::lingerAndClose() {
  if (closed_) return;
  state_ = State::closed;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  buffer_.consume(buffer_.size());
  stream_.expires_after(kLinger);
  lingerRead();
}

void Connection::lingerRead() {
  stream_.async_read_some(buffer_.prepare(kScratchSize), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->close();
      return;
    }
    self->lingerRead();
  });
}

void Connection::watchForDisconnect() {
  if (watching_ || closed_) return;
  watching_ = true;
  stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), exchange = exchange_](beast::error_code ec) {
    self->watching_ = false;
    if (ec == asio::error::operation_aborted || self->closed_ || self->state_ != State::active) return;
    if (exchange != self->exchange_) {
      if (self->bodyDone_) self->watchForDisconnect();
      return;
    }
    if (ec) {
      self->cancel_.cancel();
      return;
    }
    // Only a read of zero bytes means the client closed its side; a wake-up
    // with nothing to read yet (EAGAIN) is not a disconnect, so watch again.
    char probe;
    const ssize_t n = ::recv(self->stream_.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      self->cancel_.cancel();
    } else if (n < 0 && self->bodyDone_) {
      self->watchForDisconnect();
    }
  });
}

template <class Op>
long Connection::runOnStrand(Op op) {
  {
    std::lock_guard lock(syncMu_);
    syncDone_ = false;
  }
  asio::post(stream_.get_executor(), std::move(op));
  std::unique_lock lock(syncMu_);
  syncCv_.wait(lock, [&] { return syncDone_; });
  return syncResult_;
}

void Connection::completeSync(long result) {
  std::lock_guard lock(syncMu_);
  syncResult_ = result;
  syncDone_ = true;
  syncCv_.notify_one();
}

long Connection::readBodySync(char* buf, std::size_t n) {
  if (n == 0) return 0;
  if (expectContinue_ && !continueSent_ && !bodyDone_ && !bodyFailed_) {
    runOnStrand([this] {
      sendContinue([this](bool sent) {
        if (sent) {
          completeSync(0);
        } else {
          failBody();
        }
      });
    });
  }
  for (;;) {
    if (bodyDone_) return 0;
    if (bodyFailed_) return -1;
    // While the handler runs the strand leaves the parser and the read buffer
    // alone, so bytes already received are parsed here without a hand-over.
    if (buffer_.size() > 0) {
      auto& b = parser_->get().body();
      b.data = buf;
      b.size = n;
      b.more = true;
      beast::error_code ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec && ec != bhttp::error::need_buffer && ec != bhttp::error::need_more) {
        runOnStrand([this] { failBody(); });
        return -1;
      }
      std::size_t got = n - b.size;
      bodyRead_ += got;
      if (parser_->is_done()) {
        bodyDone_ = true;
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->watchForDisconnect(); });
      }
      if (got > 0) return static_cast<long>(got);
      if (bodyDone_) return 0;
      if (used > 0 && buffer_.size() > 0) continue;  // framing consumed; parse on
    }
    runOnStrand([this] { receiveBody(); });
  }
}

void Connection::failBody() {
  bodyFailed_ = true;
  cancel_.cancel();
  completeSync(-1);
}

template <class Next>
void Connection::sendContinue(Next next) {
  continueSent_ = true;
  if (closed_) {
    next(false);
    return;
  }
  static constexpr std::string_view k100 = "HTTP/1.1 100 Continue\r\n\r\n";
  stream_.expires_after(core_.options.ioStallTimeout);
  asio::async_write(stream_, asio::buffer(k100.data(), k100.size()),
                    [self = shared_from_this(), next = std::move(next)](beast::error_code ec, std::size_t) {
                      if (!ec) self->stream_.expires_never();
                      next(!ec);
                    });
}

void Connection::receiveBody() {
  if (closed_) {
    failBody();
    return;
  }
  stream_.expires_after(core_.options.ioStallTimeout);
  stream_.async_read_some(buffer_.prepare(kBodyRead), [self = shared_from_this()](beast::error_code ec, std::size_t got) {
    if (ec) {
      self->failBody();
      return;
    }
    self->stream_.expires_never();
    self->buffer_.commit(got);
    self->completeSync(static_cast<long>(got));
  });
}

bool Connection::writeSync(std::string_view head, std::string_view a, std::string_view b, bool chunked) {
  std::array<asio::const_buffer, 7> bufs;
  std::size_t count = 0;
  std::array<std::array<char, 20>, 2> sizes;
  auto add = [&](std::string_view s) {
    if (!s.empty()) bufs[count++] = asio::buffer(s.data(), s.size());
  };
  add(head);
  std::size_t i = 0;
  for (std::string_view piece : {a, b}) {
    if (piece.empty()) continue;
    if (!chunked) {
      add(piece);
      continue;
    }
    auto& sz = sizes[i++];
    auto [end, _] = std::to_chars(sz.data(), sz.data() + sz.size() - 2, piece.size(), 16);
    *end++ = '\r';
    *end++ = '\n';
    add({sz.data(), static_cast<std::size_t>(end - sz.data())});
    add(piece);
    add("\r\n");
  }
  if (count == 0) return true;
  std::span<const asio::const_buffer> seq(bufs.data(), count);
  long ok = runOnStrand([this, seq] {
    if (closed_) {
      completeSync(0);
      return;
    }
    stream_.expires_after(core_.options.ioStallTimeout);
    asio::async_write(stream_, seq, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->cancel_.cancel();
        self->completeSync(0);
        return;
      }
      self->stream_.expires_never();
      self->completeSync(1);
    });
  });
  return ok != 0;
}

}  // namespace ostrel::platform::http
