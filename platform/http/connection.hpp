// One server connection: reads requests with Beast on its I/O thread, reads a
// routed request's body ahead into a spool (unless the request will be
// refused on its headers, or the server's spool budget is spent: 503), runs
// the handler inline on the
// I/O thread or on the worker pool as the route says, and writes the reply. Internal to the
// server (server.cpp); not part of the public interface.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/http/body_spool.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server.hpp"
#include "platform/http/worker_pool.hpp"

namespace ostrel::platform::http {

class Connection;

// What every connection of one server shares. Outlives its connections: the
// server waits until `live` is empty before destroying it.
struct ConnectionCore {
  explicit ConnectionCore(ServerOptions opts)
      : options(std::move(opts)), pool(options.maxWorkers), spoolBudget(options.spooledBodyBudget) {}

  const ServerOptions options;
  WorkerPool pool;
  SpoolBudget spoolBudget;
  std::atomic<bool> shuttingDown{false};
  // Called when a connection goes away, with `mu` held; it must not block.
  std::function<void()> released;

  std::mutex mu;
  std::condition_variable changed;  // notified when a connection goes away
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> live;

  std::vector<std::shared_ptr<Connection>> liveConnections();
  std::size_t openConnections();
  // Closes up to `most` connections that wait for a next request after
  // having served one.
  void closeIdleKeptAlive(std::size_t most);
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Registers the connection with `core` and starts reading requests.
  static void start(ConnectionCore& core, boost::asio::ip::tcp::socket socket);
  ~Connection();

  // Shutdown: closes the connection when it waits for a next request.
  void closeIfIdle();
  // True while the connection waits for a next request after a reply.
  bool idleKeptAlive() const { return idleKeptAlive_.load(std::memory_order_relaxed); }
  // Closes the connection now, cancelling a running request's context.
  void forceClose();

 private:
  class Writer;
  class Body;
  enum class State { idle, readingHeader, active, closed };
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
  using ErrorCode = boost::beast::error_code;

  Connection(ConnectionCore& core, boost::asio::ip::tcp::socket socket);

  // Strand side.
  void readNext(bool first);
  void readHeader();
  void parseHeader();
  void skipEmptyLines();
  void onHeader(ErrorCode ec);
  void afterHandler();
  void continueAfterReply();
  void drainThenContinue(std::size_t budget);
  void replyAndClose(std::string_view wholeReply);
  void lingerAndClose();
  void lingerRead();
  void watchForDisconnect();
  // Sends "100 Continue", then calls next(sent).
  template <class Next>
  void sendContinue(Next next);
  void readBodyAhead();
  // Takes from the server's budget what a body of `total` bytes puts on
  // disk, beyond what this request holds already; false when it is spent.
  bool takeSpool(unsigned long long total);
  // Empties the spool and gives its bytes back to the budget.
  void releaseSpool();
  // Runs the handler: inline here, or on the worker pool.
  void dispatch();
  void receiveBody();  // appends what the socket has to buffer_
  void failBody();
  void close();

  // Handler side (the I/O thread for inline routes, a worker otherwise).
  void runHandler();
  bool mustClose() const;
  long readBodySync(char* buf, std::size_t n);
  // Sends `head` (may be empty) then `a` and `b`, each framed as a chunk when
  // `chunked`. False when the client is gone.
  bool writeSync(std::string_view head, std::string_view a, std::string_view b, bool chunked);
  template <class Op>
  long runOnStrand(Op op);
  void completeSync(long result);

  // Takes the connection out of `core.live` when destroyed. Declared first,
  // so destroyed last: once `live` is empty the server may destroy its I/O
  // contexts, and every member that uses them must be gone by then.
  struct Registration {
    ConnectionCore& core;
    const Connection* self;
    ~Registration();
  };

  Registration registration_;
  ConnectionCore& core_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::string remoteAddr_;
  State state_ = State::idle;
  std::chrono::steady_clock::time_point headerDeadline_;
  unsigned long exchange_ = 0;  // counts requests, so stale disconnect watches are ignored
  bool watching_ = false;
  bool closed_ = false;
  std::atomic<bool> idleKeptAlive_{false};
  Context cancel_ = Context::background();  // the running request's own cancellation

  // The current exchange. While the handler runs only the worker touches
  // these (and parser_ and buffer_, to parse body bytes already received);
  // the strand takes them back when the handler has returned.
  Request req_;
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<Body> body_;
  RouteSpec route_;
  BodySpool spool_;  // the body read ahead, for routes with a body limit
  unsigned long long spoolTaken_ = 0;  // bytes of core_.spoolBudget this request holds
  bool keepAlive_ = false;
  bool expectContinue_ = false;
  bool continueSent_ = false;
  bool bodyDone_ = false;
  bool bodyFailed_ = false;
  long long declaredBody_ = -1;  // Content-Length of the request, -1 when chunked
  unsigned long long bodyRead_ = 0;
  bool aborted_ = false;
  bool closeAfter_ = false;

  // Hand-over of one strand operation started by the worker.
  std::mutex syncMu_;
  std::condition_variable syncCv_;
  bool syncDone_ = false;
  long syncResult_ = 0;
};

}  // namespace ostrel::platform::http
