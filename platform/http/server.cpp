#include "platform/http/server.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/connection.hpp"

namespace ostrel::platform::http {

namespace {

// The CPUs in this process's affinity mask (at least 1): the I/O threads that
// can run at once.
std::size_t usableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 2;
  return std::max(1, CPU_COUNT(&set));
}

// Descriptors kept free for what requests open besides their connection:
// files, child processes' pipes, outbound calls.
std::size_t descriptorReserve(std::size_t limit) { return std::max<std::size_t>(64, limit / 8); }

std::size_t connectionCap(std::size_t configured) {
  if (configured != 0) return configured;
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const auto limit = static_cast<std::size_t>(lim.rlim_cur);
  const std::size_t reserve = descriptorReserve(limit);
  return limit > reserve + 16 ? limit - reserve : 16;
}

// Idle kept-alive connections closed at a time when the cap is reached.
constexpr std::size_t kIdleClosedAtCap = 32;

}  // namespace

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

struct ListenTarget {
  std::string host;  // empty: every address
  unsigned short port = 0;
};

std::optional<ListenTarget> splitHostPort(std::string_view addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ListenTarget t;
  std::string_view host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos) return std::nullopt;
  t.host = std::string(host);
  std::string_view port = addr.substr(colon + 1);
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  t.port = static_cast<unsigned short>(value);
  return t;
}

}  // namespace

// One I/O context per I/O thread, each run by its own thread: a connection
// stays on the context it was accepted into, so its handlers never contend
// for a queue with other threads and need no strand.
std::vector<std::unique_ptr<asio::io_context>> makeContexts(std::size_t n) {
  std::vector<std::unique_ptr<asio::io_context>> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(std::make_unique<asio::io_context>(1));
    // A context opens its reactor's descriptors with its first socket: open
    // them at start, not on whichever connection comes first.
    tcp::socket opensTheReactor(*out.back());
  }
  return out;
}

struct Server::Impl {
  explicit Impl(ServerOptions options)
      : core(std::move(options)),
        maxConnections(connectionCap(core.options.maxConnections)),
        contexts(makeContexts(core.options.ioThreads != 0 ? core.options.ioThreads : usableCPUs())) {
    core.released = [this] { asio::post(acceptStrand, [this] { resumeAccepting(); }); };
  }

  ConnectionCore core;
  const std::size_t maxConnections;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::size_t nextContext = 0;  // round-robin over `contexts`; acceptStrand only
  // The acceptor, its retry timer and their handlers live on one strand, so
  // closing the acceptor never races an accept completing on another thread.
  asio::strand<asio::io_context::executor_type> acceptStrand = asio::make_strand(*contexts.front());
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retryTimer;
  bool acceptPaused = false;  // at the connection cap; acceptStrand only
  std::atomic<bool> capLogged{false};
  std::vector<std::thread> ioThreads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;

  std::mutex mu;
  std::condition_variable stateChanged;
  bool serving = false;
  bool closed = false;

  Error bindAcceptor(const tcp::endpoint& ep, bool dualStack) {
    boost::system::error_code ec;
    tcp::acceptor a(acceptStrand);
    if (a.open(ep.protocol(), ec)) return Error("socket: " + ec.message());
    a.set_option(asio::socket_base::reuse_address(true), ec);
    if (dualStack) a.set_option(asio::ip::v6_only(false), ec);
    if (a.bind(ep, ec)) return Error("bind: " + ec.message());
    if (a.listen(asio::socket_base::max_listen_connections, ec)) return Error("listen: " + ec.message());
    acceptor.emplace(std::move(a));
    return {};
  }

  Error listen() {
    const std::string& addr = core.options.addr;
    auto target = splitHostPort(addr);
    if (!target) return Error("listen tcp " + addr + ": address " + addr + ": missing port in address");
    Error err;
    if (target->host.empty()) {
      err = bindAcceptor(tcp::endpoint(tcp::v6(), target->port), true);
      if (err) err = bindAcceptor(tcp::endpoint(tcp::v4(), target->port), false);
    } else {
      boost::system::error_code ec;
      auto ip = asio::ip::make_address(target->host, ec);
      if (ec) {
        tcp::resolver resolver(*contexts.front());
        auto results = resolver.resolve(target->host, std::to_string(target->port), ec);
        if (ec || results.empty()) return Error("listen tcp " + addr + ": lookup " + target->host + ": " + ec.message());
        // Like Go, one address of the name is used, IPv4 first.
        ip = results.begin()->endpoint().address();
        for (const auto& entry : results) {
          if (entry.endpoint().address().is_v4()) {
            ip = entry.endpoint().address();
            break;
          }
        }
      }
      err = bindAcceptor(tcp::endpoint(ip, target->port), false);
    }
    if (err) return Error::wrap("listen tcp " + addr, err);
    return {};
  }

  void accept() {
    asio::io_context& target = *contexts[nextContext++ % contexts.size()];
    acceptor->async_accept(target.get_executor(), [this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
      if (ec) {
        // Out of descriptors or a transient failure: try again shortly.
        retryTimer->expires_after(std::chrono::milliseconds(50));
        retryTimer->async_wait([this](boost::system::error_code) {
          if (acceptor->is_open()) accept();
        });
        return;
      }
      if (core.shuttingDown) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
      }
      // At the cap the idle kept-alive connections to close are picked before
      // this one starts, so the connection just taken is never among them,
      // however fast it is served.
      const bool reachesCap = core.openConnections() + 1 >= maxConnections;
      if (reachesCap) pauseAccepting();
      Connection::start(core, std::move(socket));
      if (!reachesCap) accept();
    });
  }

  // At the cap: new connections wait in the listen backlog until one of the
  // open ones closes; idle kept-alive ones are closed to make room.
  void pauseAccepting() {
    acceptPaused = true;
    if (!capLogged.exchange(true)) {
      std::fprintf(stderr, "http: %zu open connections, the most this server takes; new ones wait until one closes\n",
                   maxConnections);
    }
    core.closeIdleKeptAlive(kIdleClosedAtCap);
  }

  void resumeAccepting() {
    if (!acceptPaused || !acceptor || !acceptor->is_open()) return;
    if (core.openConnections() >= maxConnections) return;
    acceptPaused = false;
    accept();
  }

  void closeAcceptor() {
    asio::post(acceptStrand, [this] {
      boost::system::error_code ec;
      if (acceptor) acceptor->close(ec);
      if (retryTimer) retryTimer->cancel();
    });
  }

  // Stops serve() and refuses new connections. True when serve() had started.
  bool markClosed() {
    core.shuttingDown = true;
    bool started;
    {
      std::lock_guard lock(mu);
      closed = true;
      started = serving;
    }
    stateChanged.notify_all();
    return started;
  }

  bool waitForConnections(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(core.mu);
    return core.changed.wait_until(lock, deadline, [&] { return core.live.empty(); });
  }

  // Runs the I/O loop. An exception escaping a completion handler unwinds
  // that handler, and with it the connection it held, which closes; the
  // thread logs it and goes on serving.
  void runIo(asio::io_context& ioc) {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "http: connection closed after an error on an I/O thread: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "http: connection closed after an unknown error on an I/O thread\n");
      }
    }
  }

  void stopIo() {
    work.clear();
    for (auto& ioc : contexts) ioc->stop();
    for (auto& t : ioThreads) t.join();
    ioThreads.clear();
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
  Impl& s = *impl_;
  if (s.markClosed()) {
    s.closeAcceptor();
    for (auto& c : s.core.liveConnections()) c->forceClose();
    // Handlers see their context cancelled; every connection ends once its
    // handler has returned.
    std::unique_lock lock(s.core.mu);
    s.core.changed.wait(lock, [&] { return s.core.live.empty(); });
  }
  s.stopIo();
}

const Error& Server::errClosed() {
  static const Error e("http: Server closed");
  return e;
}

Error Server::listen() {
  if (impl_->acceptor) return Error("http: Server already listening");
  return impl_->listen();
}

unsigned short Server::port() const {
  if (!impl_->acceptor) return 0;
  boost::system::error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

Error Server::serve() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return errClosed();
    if (!s.acceptor) return Error("http: Server not listening");
    if (s.serving) return Error("http: Server already serving");
    s.serving = true;
    s.retryTimer.emplace(s.acceptStrand);
    for (auto& ioc : s.contexts) s.work.push_back(asio::make_work_guard(*ioc));
    s.accept();
    for (auto& ioc : s.contexts) s.ioThreads.emplace_back([&s, &ioc = *ioc] { s.runIo(ioc); });
  }
  std::unique_lock lock(s.mu);
  s.stateChanged.wait(lock, [&] { return s.closed; });
  return errClosed();
}

Error Server::listenAndServe() {
  if (Error err = listen()) return err;
  return serve();
}

Error Server::shutdown(std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!s.markClosed()) return {};
  s.closeAcceptor();
  for (auto& c : s.core.liveConnections()) c->closeIfIdle();
  if (s.waitForConnections(deadline)) return {};
  for (auto& c : s.core.liveConnections()) c->forceClose();
  return Error("context deadline exceeded");
}

}  // namespace ostrel::platform::http
