/*
 * Tests of the client against a loopback server that runs on its own thread and answers with
 * hand-written bytes. Each test builds a RawServer with an answer function, sends through a
 * Client, then checks both the Response and the request heads and bodies the server recorded. The
 * tests cover the exact bytes sent, methods, body and error-body caps, time limits, redirects and
 * credential stripping, error texts, originOf, header validation and the streaming BodySink. The
 * server handles one connection at a time, so the requests of a test arrive in order.
 */
#include "platform/httpclient/httpclient.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ostrel::platform::httpclient {
namespace {

using namespace std::chrono_literals;

// A loopback HTTP/1.1 server: records each request's head and body and
// answers with the bytes `answer` returns, then closes the connection.
class RawServer {
 public:
  struct Received {
    std::string head;  // request line and header fields
    std::string body;
  };
  using Answer = std::function<std::string(const Received&)>;

  // sin_port stays zero, so bind picks a free port and getsockname reads it back into port_. A
  // failure is only recorded with ADD_FAILURE, and construction goes on.
  explicit RawServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts last, after listener_ and port_ are set, because loop() reads listener_ at
    // once.
    thread_ = std::thread([this] { loop(); });
  }
  // loop() sees stop_ within one 20 ms poll turn, but join also waits for a serve() in progress,
  // including an answer that sleeps. The listener closes only after join, so the thread never
  // polls a closed descriptor.
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(std::string_view path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  // Returns a copy taken under mu_, because the server thread appends while the test thread reads.
  std::vector<Received> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  // The 20 ms poll timeout lets the loop recheck stop_ even when no client connects.
  void loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      serve(conn);
      ::close(conn);
    }
  }

  // The head keeps the CRLF of its last field, so a test can search "\r\nName:" for any field. The
  // body starts past the blank line. For example, with the blank line found at 40, the head is
  // bytes 0 to 41 and the body starts at 44.
  void serve(int conn) {
    std::string data;
    char buf[4096];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    Received r{data.substr(0, headEnd + 2), data.substr(headEnd + 4)};
    std::size_t length = 0;
    // 16 is the length of "Content-Length: ", and stoul stops at the CR that follows the digits.
    // The match is case-sensitive, and a request without the field has an empty body.
    if (const auto at = r.head.find("Content-Length: "); at != std::string::npos) length = std::stoul(r.head.substr(at + 16));
    // Bytes that arrived with the head already count toward the length. A body sent in chunks is
    // not decoded.
    while (r.body.size() < length) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      received_.push_back(r);
    }
    // The request is recorded before the answer is built, so a test sees it even when the answer
    // sleeps.
    const std::string reply = answer_(r);
    for (std::size_t sent = 0; sent < reply.size();) {
      // MSG_NOSIGNAL keeps a client that has already hung up, after a cap or a sink stop, from
      // raising SIGPIPE in the test process.
      const ssize_t n = ::send(conn, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  Answer answer_;
  int listener_ = -1;
  unsigned short port_ = 0;
  // Atomic because the test thread writes stop_ in the destructor while the server thread reads
  // it.
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Received> received_;
  std::thread thread_;
};

// Each field in `headers` must end with CRLF. Content-Length always matches the body, and
// Connection: close matches the server closing after one reply.
std::string reply(int status, std::string_view headers, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Checks that an empty header value still goes out as a bare "X-Empty:" field, and that curl adds
// none of its default fields. The body "{\"a\":1}" is 7 bytes, so the request carries
// Content-Length: 7.
TEST(Client, SendsExactlyWhatItIsGiven) {
  RawServer server([](const RawServer::Received&) { return reply(201, "X-Reply: one\r\nx-reply: two\r\n", "{\"id\":1}"); });
  Request req{.method = "POST", .url = server.url("/v1/items?x=1")};
  req.headers.add("Authorization", "Bearer k");
  req.headers.add("X-Empty", "");
  req.body = "{\"a\":1}";
  auto r = Client().send(Context::background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "{\"id\":1}");
  // Both reply fields arrive under one name whatever the case of the lookup, with their order
  // kept.
  EXPECT_EQ(r->headers.values("X-REPLY"), (std::vector<std::string_view>{"one", "two"}));
  EXPECT_FALSE(r->truncated);

  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].head.substr(0, got[0].head.find("\r\n")), "POST /v1/items?x=1 HTTP/1.1");
  EXPECT_NE(got[0].head.find("\r\nAuthorization: Bearer k\r\n"), std::string::npos);
  EXPECT_NE(got[0].head.find("\r\nX-Empty:"), std::string::npos);
  EXPECT_NE(got[0].head.find("\r\nContent-Length: 7\r\n"), std::string::npos);
  for (const char* unwanted : {"Accept:", "Content-Type:", "Expect:", "User-Agent:"}) {
    EXPECT_EQ(got[0].head.find(unwanted), std::string::npos) << unwanted;
  }
  EXPECT_EQ(got[0].body, "{\"a\":1}");
}

// Without CURLOPT_PATH_AS_IS, the request line would carry the path with its "." and ".." segments
// folded.
TEST(Client, SendsDotSegmentsAsTheyAre) {
  RawServer server([](const RawServer::Received&) { return reply(200, "", ""); });
  ASSERT_TRUE(Client().send(Context::background(), {.method = "GET", .url = server.url("/v1/a/../b/./c/..")}));
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].head.substr(0, got[0].head.find("\r\n")), "GET /v1/a/../b/./c/.. HTTP/1.1");
}

// HEAD goes through CURLOPT_NOBODY and receives no body. DELETE goes out as a custom method, and
// the 404 it gets is a Response, not an error. POST with an empty body still sends Content-Length:
// 0.
TEST(Client, MethodsAndStatuses) {
  RawServer server([](const RawServer::Received& r) {
    return reply(r.head.starts_with("DELETE") ? 404 : 200, "", r.head.starts_with("HEAD") ? "" : "body");
  });
  const struct {
    std::string method;
    int status;
    std::string body, requestLine, length;
  } cases[] = {
      {"GET", 200, "body", "GET / HTTP/1.1", ""},
      {"HEAD", 200, "", "HEAD / HTTP/1.1", ""},
      {"DELETE", 404, "body", "DELETE / HTTP/1.1", ""},
      {"POST", 200, "body", "POST / HTTP/1.1", "Content-Length: 0"},
  };
  for (const auto& c : cases) {
    auto r = Client().send(Context::background(), {.method = c.method, .url = server.url()});
    ASSERT_TRUE(r) << c.method << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.method;
    EXPECT_EQ(r->body, c.body) << c.method;
    const auto head = server.received().back().head;
    EXPECT_TRUE(head.starts_with(c.requestLine)) << head;
    if (!c.length.empty()) {
      EXPECT_NE(head.find(c.length), std::string::npos) << head;
    }
  }
}

// The body is 100 bytes. With a cap of 10 the call fails, and with truncateBody it is cut to 10
// bytes and flagged. A cap of exactly 100 passes untouched, because a piece that fits the
// remaining room exactly is taken whole.
TEST(Client, BodyCap) {
  RawServer server([](const RawServer::Received&) { return reply(200, "", std::string(100, 'x')); });
  auto capped = Client({.maxBody = 10}).send(Context::background(), {.url = server.url()});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message(), "Get \"" + server.url() + "\": response body larger than 10 bytes");

  auto cut = Client({.maxBody = 10, .truncateBody = true}).send(Context::background(), {.url = server.url()});
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->status, 200);
  EXPECT_EQ(cut->body, std::string(10, 'x'));
  EXPECT_TRUE(cut->truncated);

  auto exact = Client({.maxBody = 100}).send(Context::background(), {.url = server.url()});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 100u);
  EXPECT_FALSE(exact->truncated);
}

// With maxErrorBody 8, every status outside 200 to 299, 300 included, is cut to 8 bytes and
// flagged without an error. Success replies stay under maxBody 1000 and keep all 100 bytes.
TEST(Client, ErrorBodyCap) {
  struct Case {
    int status;
    std::size_t size;
    bool truncated;
  } cases[] = {{200, 100, false}, {204, 0, false}, {299, 100, false}, {404, 8, true}, {500, 8, true}, {300, 8, true}};
  for (const auto& c : cases) {
    // A fresh server for each case, capturing the current case by reference.
    RawServer server([&](const RawServer::Received&) { return reply(c.status, "", c.status == 204 ? "" : std::string(100, 'x')); });
    auto r = Client({.maxBody = 1000, .maxErrorBody = 8}).send(Context::background(), {.url = server.url()});
    ASSERT_TRUE(r) << c.status << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body.size(), c.size) << c.status;
    EXPECT_EQ(r->truncated, c.truncated) << c.status;
  }
}

// The server sleeps 3 s before answering, so each case must fail by its own limit. Cancelling at
// 100 ms makes the progress callback abort the transfer, reported as kCanceled. A 200 ms client
// timeout with no Context deadline gives kClientTimeout. A 200 ms Context deadline under a 10 s
// client timeout gives kDeadlineExceeded.
TEST(Client, TimeLimits) {
  RawServer server([](const RawServer::Received&) {
    std::this_thread::sleep_for(3s);
    return reply(200, "", "late");
  });
  auto cancelled = Context::background().withCancel();
  std::thread canceller([cancelled] {
    std::this_thread::sleep_for(100ms);
    cancelled.cancel();
  });
  const struct {
    const char* name;
    ClientOptions options;
    Context ctx;
    Error want;
  } cases[] = {
      {"cancelled during the exchange", {}, cancelled, kCanceled},
      {"client timeout", {.timeout = 200ms}, Context::background(), kClientTimeout},
      {"context deadline", {.timeout = 10s}, Context::background().withTimeout(200ms), kDeadlineExceeded},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto r = Client(c.options).send(c.ctx, {.url = server.url()});
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(c.want)) << c.name << ": " << r.error().message();
    // Staying under 2900 ms, below the 3 s sleep, shows the transfer was stopped rather than
    // waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms) << c.name;
  }
  canceller.join();
  // The Context is already cancelled, so exchange fails before any connection is made.
  auto done = Client().send(cancelled, {.url = server.url()});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Get \"" + server.url() + "\": context canceled");
}

// By default a 302 comes back as the Response with its Location. When redirects are followed, the
// headers are those of the final reply. A Location with a file scheme fails, because each exchange
// allows only http and https.
TEST(Client, RedirectsAndSchemes) {
  RawServer server([](const RawServer::Received& r) {
    if (r.head.starts_with("GET /to-file ")) return reply(302, "Location: file:///etc/passwd\r\n", "");
    if (r.head.starts_with("GET /moved ")) return reply(302, "Location: /final\r\n", "");
    return reply(200, "", "final");
  });
  auto notFollowed = Client().send(Context::background(), {.url = server.url("/moved")});
  ASSERT_TRUE(notFollowed);
  EXPECT_EQ(notFollowed->status, 302);
  EXPECT_EQ(notFollowed->headers.get("location"), "/final");

  auto followed = Client({.followRedirects = true}).send(Context::background(), {.url = server.url("/moved")});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "final");
  EXPECT_FALSE(followed->headers.has("Location"));

  EXPECT_FALSE(Client({.followRedirects = true}).send(Context::background(), {.url = server.url("/to-file")}));
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "not a url"}) {
    auto r = Client().send(Context::background(), {.url = url});
    ASSERT_FALSE(r) << url;
    // Even failures to parse or to use a scheme keep the "<Method> \"<url>\": " prefix.
    EXPECT_TRUE(r.error().message().starts_with("Get \"" + std::string(url) + "\": ")) << r.error().message();
  }
}

// A PUT with a body is sent to each redirect status. 301 to 303 repeat it as a GET without body or
// Content-Type, while 307 and 308 repeat the PUT whole. Each case has 2 requests, and the relative
// Location "/to?q=1" resolves against the first URL.
TEST(Client, RedirectsChangeTheMethodLikeBrowsers) {
  struct Case {
    int status;
    const char* wantMethod;
    bool wantBody;
  };
  const Case cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "PUT", true}, {308, "PUT", true}};
  for (const Case& c : cases) {
    RawServer server([&](const RawServer::Received& r) {
      if (r.head.find(" /from ") != std::string::npos) return reply(c.status, "Location: /to?q=1\r\n", "");
      return reply(204, "", "");
    });
    Request req{.method = "PUT", .url = server.url("/from"), .body = "{\"a\":1}"};
    req.headers.add("Content-Type", "application/json");
    req.headers.add("Authorization", "Bearer k");
    auto r = Client({.followRedirects = true}).send(Context::background(), req);
    ASSERT_TRUE(r) << c.status << ": " << r.error().message();
    EXPECT_EQ(r->status, 204);
    const auto got = server.received();
    ASSERT_EQ(got.size(), 2u) << c.status;
    EXPECT_TRUE(got[1].head.starts_with(std::string(c.wantMethod) + " /to?q=1 HTTP/1.1")) << c.status << got[1].head;
    EXPECT_EQ(got[1].body, c.wantBody ? "{\"a\":1}" : "") << c.status;
    EXPECT_EQ(got[1].head.find("Content-Type:") != std::string::npos, c.wantBody) << c.status;
    EXPECT_NE(got[1].head.find("Authorization: Bearer k"), std::string::npos) << "same host keeps credentials";
  }
}

// The loop makes 11 requests: the first plus 10 followed redirects, with the 11th 302 turned into
// the error.
TEST(Client, RedirectLimitsAndCredentials) {
  RawServer server([](const RawServer::Received& r) {
    if (r.head.starts_with("GET /loop ")) return reply(302, "Location: /loop\r\n", "");
    if (r.head.starts_with("GET /elsewhere ")) {
      // The same server under another host name.
      const auto at = r.head.find("Host: 127.0.0.1:");
      return reply(307, "Location: http://localhost:" + r.head.substr(at + 16, r.head.find("\r\n", at) - at - 16) + "/in\r\n", "");
    }
    // A 308 to ftp fails, because the next exchange refuses any scheme but http and https.
    if (r.head.starts_with("GET /ftp ")) return reply(308, "Location: ftp://127.0.0.1/x\r\n", "");
    // A 302 without Location ends the loop, and the 302 itself is returned.
    if (r.head.starts_with("GET /bare ")) return reply(302, "", "");
    return reply(200, "", "in");
  });
  const Client client({.followRedirects = true});
  auto loop = client.send(Context::background(), {.url = server.url("/loop")});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().cause()->message(), "stopped after 10 redirects");
  EXPECT_EQ(server.received().size(), 11u);

  Request withKey{.url = server.url("/elsewhere")};
  withKey.headers.add("Authorization", "Bearer k");
  withKey.headers.add("X-Other", "kept");
  auto moved = client.send(Context::background(), withKey);
  ASSERT_TRUE(moved) << moved.error().message();
  const auto last = server.received().back();
  EXPECT_TRUE(last.head.starts_with("GET /in ")) << last.head;
  EXPECT_EQ(last.head.find("Authorization"), std::string::npos);
  EXPECT_NE(last.head.find("X-Other: kept"), std::string::npos);

  EXPECT_FALSE(client.send(Context::background(), {.url = server.url("/ftp")}));
  auto bare = client.send(Context::background(), {.url = server.url("/bare")});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 302);
}

// The full message names the URL, but cause() holds only the connection failure, with no userinfo,
// path or query.
TEST(Client, ErrorCauseHoldsTheReasonAlone) {
  auto r = Client().send(Context::background(), {.url = "http://user:pw@127.0.0.1:1/secret?token=t"});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message().find("secret"), std::string::npos);
  EXPECT_EQ(r.error().cause()->message().find("pw"), std::string::npos);
}

// userinfo, path, query and fragment are dropped, and an explicit port is kept.
TEST(Client, OriginOf) {
  EXPECT_EQ(originOf("https://user:pw@hooks.example.com/services/T/B/x?token=1#f"), "https://hooks.example.com");
  EXPECT_EQ(originOf("http://127.0.0.1:8080/a"), "http://127.0.0.1:8080");
  EXPECT_EQ(originOf("not a url"), "");
}

// The four bad fields are a CRLF in a value, a CRLF in a name, a colon in a name and an empty
// name. perform refuses them before any connection, so the server records nothing.
TEST(Client, RefusesLineBreaksInHeaders) {
  RawServer server([](const RawServer::Received&) { return reply(200, "", ""); });
  const std::pair<std::string, std::string> bad[] = {
      {"X-A", "v\r\nX-Injected: 1"}, {"X-A\r\nX-B", "v"}, {"X:A", "v"}, {"", "v"}};
  for (const auto& [name, value] : bad) {
    Request req{.url = server.url()};
    req.headers.add(name, value);
    auto r = Client().send(Context::background(), req);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().message().find("invalid header field"), std::string::npos);
  }
  EXPECT_TRUE(server.received().empty());
}

TEST(Client, ConnectionRefused) {
  unsigned short port;
  {
    RawServer gone([](const RawServer::Received&) { return std::string(); });
    port = static_cast<unsigned short>(std::stoi(gone.url().substr(17)));
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto r = Client().send(Context::background(), {.url = url});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Get \"" + url + "\": ")) << r.error().message();
}

// Records what a sink is handed; stops after `stopAfter` body bytes when set.
struct RecordingSink final : BodySink {
  // Consecutive body pieces fold into one "body" event. The entry after the status is the X-Kind
  // value, empty when the field is absent.
  std::vector<std::string> events;  // "head <status> <X-Kind>" and "body"
  std::size_t bytes = 0;
  std::size_t stopAfter = 0;
  bool refuseHead = false;
  bool head(int status, const http::Headers& headers) override {
    events.push_back("head " + std::to_string(status) + " " + std::string(headers.get("X-Kind")));
    return !refuseHead;
  }
  bool body(std::string_view piece) override {
    // events.back() assumes head was called first, as the BodySink contract orders.
    if (events.back() != "body") events.push_back("body");
    bytes += piece.size();
    // Stops once the running total reaches stopAfter. With stopAfter 1000 and a first piece of
    // 1000 bytes or more, the first body call already returns false.
    return stopAfter == 0 || bytes < stopAfter;
  }
};

// The 8 MiB body goes past maxBody 16 and maxErrorBody 4, neither of which applies to a sink. The
// Response keeps an empty, unflagged body. The bodiless 204 still reaches head, through the call
// made after the transfer ends.
TEST(Client, SinkTakesBodiesFarBeyondMaxBody) {
  const std::size_t size = 8u << 20;
  RawServer server([&](const RawServer::Received& r) {
    if (r.head.starts_with("GET /empty ")) return reply(204, "X-Kind: none\r\n", "");
    return reply(500, "X-Kind: big\r\n", std::string(size, 'x'));
  });
  const Client client({.maxBody = 16, .maxErrorBody = 4});

  RecordingSink big;
  auto r = client.send(Context::background(), {.url = server.url("/big")}, big);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->headers.get("X-Kind"), "big");
  EXPECT_TRUE(r->body.empty());
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(big.events, (std::vector<std::string>{"head 500 big", "body"}));
  EXPECT_EQ(big.bytes, size);

  RecordingSink empty;
  auto e = client.send(Context::background(), {.url = server.url("/empty")}, empty);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(empty.events, (std::vector<std::string>{"head 204 none"}));
}

// Stopping after 1000 bytes fails with "stopped by the receiver", well short of 1 MiB. Refusing
// the head stops the transfer before any byte reaches the sink. /cut declares 100000 bytes but
// sends 1000 and closes, so the transfer fails after the sink has received the head and the 1000
// bytes.
TEST(Client, SinkStopsAndCutsAreFailures) {
  RawServer server([](const RawServer::Received& r) {
    if (r.head.starts_with("GET /cut ")) {
      return std::string("HTTP/1.1 200 X\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n") +
             std::string(1000, 'x');
    }
    return reply(200, "", std::string(1u << 20, 'x'));
  });
  RecordingSink stopping;
  stopping.stopAfter = 1000;
  auto stopped = Client().send(Context::background(), {.url = server.url("/long")}, stopping);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "Get \"" + server.url("/long") + "\": stopped by the receiver");
  EXPECT_LT(stopping.bytes, 1u << 20);

  RecordingSink refusing;
  refusing.refuseHead = true;
  auto refused = Client().send(Context::background(), {.url = server.url("/long")}, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refusing.bytes, 0u);

  RecordingSink cut;
  auto r = Client().send(Context::background(), {.url = server.url("/cut")}, cut);
  ASSERT_FALSE(r);
  EXPECT_EQ(cut.bytes, 1000u);
  EXPECT_EQ(cut.events.front(), "head 200 ");
}

}  // namespace
}  // namespace ostrel::platform::httpclient
