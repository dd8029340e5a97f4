// The server over real loopback sockets.
#include "platform/http/server.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <semaphore>
#include <sstream>
#include <thread>

#include "platform/http/router.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/raw_connection.hpp"
#include "tests/kit/test_server.hpp"

namespace ostrel::platform::http {
namespace {

using namespace std::chrono_literals;
using tests::kit::fetch;
using tests::kit::RawConnection;
using tests::kit::rawExchange;
using tests::kit::TestServer;
using Clock = std::chrono::steady_clock;

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds; the tests only compare two counts from this function, so that constant offset
// cancels out. Where the directory cannot be opened the count is 0.
std::size_t openFds() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Restarts each search one byte past the last match rather than past its end, so overlapping
// matches are each counted.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// One GET per case over fetch(); each case checks status, body and the framing headers the server
// chose. Every reply must carry a Date header and neither X-Late nor Injected.
TEST(Server, ReplyFraming) {
  Router router;
  router.get("/empty", [](ResponseWriter&, Request&) {});
  router.get("/text", [](ResponseWriter& w, Request&) { w.write("hi"); });
  router.get("/json", [](ResponseWriter& w, Request&) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(201);
    // The status line and header are fixed by writeHeader(201), so this set changes nothing on the
    // wire; the case expects no X-Late.
    w.header().set("X-Late", "ignored");  // after the status: no effect
    w.write("{}");
  });
  router.get("/nocontent", [](ResponseWriter& w, Request&) {
    w.writeHeader(204);
    // A 204 reply carries no body, so the write is refused and returns false; the case expects an
    // empty body and no Content-Length.
    EXPECT_FALSE(w.write("x"));
  });
  router.get("/big", [](ResponseWriter& w, Request&) {
    // 20 pieces of 10000 bytes make 200000 bytes, large enough that this unrouted (worker pool)
    // reply is streamed chunked; the case expects no Content-Length.
    for (int i = 0; i < 20; ++i) w.write(std::string(10000, static_cast<char>('a' + i)));
  });
  router.get("/declared", [](ResponseWriter& w, Request&) {
    // The handler declares its own length and flushes before writing, so the reply keeps
    // Content-Length 5 instead of switching to chunked, and no default Content-Type is added.
    w.header().set("Content-Length", "5");
    w.flush();
    w.write("hello");
  });
  router.get("/split", [](ResponseWriter& w, Request&) {
    // A value holding CR LF must not produce a header line of its own; the loop checks that no
    // Injected field reaches the client while the reply still succeeds.
    w.header().set("X-Evil", "a\r\nInjected: yes");
    w.write("ok");
  });
  TestServer srv(router.handler());

  std::string big;
  // The same 200000 bytes the /big handler writes, built here to compare the chunk-decoded body.
  for (int i = 0; i < 20; ++i) big += std::string(10000, static_cast<char>('a' + i));
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string contentType, contentLength, transferEncoding;
  } cases[] = {
      {"/empty", 200, "", "", "0", ""},
      {"/text", 200, "hi", "text/plain; charset=utf-8", "2", ""},
      {"/json", 201, "{}", "application/json", "2", ""},
      {"/nocontent", 204, "", "", "", ""},
      {"/big", 200, big, "text/plain; charset=utf-8", "", "chunked"},
      {"/declared", 200, "hello", "", "5", ""},
      {"/split", 200, "ok", "text/plain; charset=utf-8", "2", ""},
  };
  // SCOPED_TRACE tags each failure with the case's path, since all cases share one set of
  // assertions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = fetch(srv.url() + c.path);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.get("Content-Type"), c.contentType);
    EXPECT_EQ(r.headers.get("Content-Length"), c.contentLength);
    EXPECT_EQ(r.headers.get("Transfer-Encoding"), c.transferEncoding);
    EXPECT_FALSE(r.headers.get("Date").empty());
    EXPECT_FALSE(r.headers.has("X-Late"));
    EXPECT_FALSE(r.headers.has("Injected"));
  }
}

// Records each request's remote address, whose port differs per connection, to prove that
// pipelined requests share one connection.
TEST(Server, KeepAlivePipeliningAndHead) {
  std::mutex mu;
  std::vector<std::string> peers;
  TestServer srv([&](ResponseWriter& w, Request& r) {
    {
      std::lock_guard lock(mu);
      peers.push_back(r.remoteAddr);
    }
    w.write("body-of-" + r.path);
  });
  auto c = RawConnection::open(srv.port());
  ASSERT_TRUE(c);
  // Three requests in one send: the server must parse them in order from one buffer; the third
  // asks for close so readToClose ends.
  ASSERT_TRUE(c->send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                      "HEAD /b HTTP/1.1\r\nHost: x\r\n\r\n"
                      "GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string back = c->readToClose();
  EXPECT_TRUE(c->peerClosed());
  // "HTTP/1.1 200 OK\r\n" occurs once per reply, so 3 means every pipelined request, the HEAD
  // included, got its own reply.
  EXPECT_EQ(count(back, "HTTP/1.1 200 OK\r\n"), 3u) << back;
  EXPECT_NE(back.find("body-of-/a"), std::string::npos);
  EXPECT_EQ(back.find("body-of-/b"), std::string::npos) << "HEAD reply carried a body";
  // "body-of-/b" is 10 bytes, the length the HEAD reply announces without sending the body.
  EXPECT_NE(back.find("Content-Length: 10\r\n"), std::string::npos);  // HEAD still announces the length
  EXPECT_TRUE(back.ends_with("Connection: close\r\n\r\nbody-of-/c") ||
              back.find("Connection: close\r\n") != std::string::npos);
  EXPECT_TRUE(back.ends_with("body-of-/c")) << back;
  ASSERT_EQ(peers.size(), 3u);
  // Equal remote addresses for the first and last request show the server kept the connection open
  // across them.
  EXPECT_EQ(peers[0], peers[2]) << "requests were not served on one connection";

  // HTTP/1.0 without keep-alive: one reply, then close.
  std::string old = rawExchange(srv.port(), "GET /d HTTP/1.0\r\n\r\n", 3s);
  // The reply's status line says HTTP/1.1 even for an HTTP/1.0 request; without keep-alive the
  // server closes after one reply.
  EXPECT_TRUE(old.starts_with("HTTP/1.1 200 OK\r\n")) << old;
  EXPECT_TRUE(old.ends_with("body-of-/d")) << old;
}

// The handler joins the parsed request fields with "|", so each case's reply body shows how the
// request line and Host were split.
TEST(Server, RequestTargets) {
  TestServer srv([](ResponseWriter& w, Request& r) {
    // "x-case" is looked up in lower case while the request sends "X-CASE", so header names must
    // compare without regard to case.
    w.write(r.method + "|" + r.target + "|" + r.path + "|" + r.rawQuery + "|" + r.host + "|" + r.proto + "|" +
            std::string(r.headers.get("x-case")));
  });
  struct Case {
    std::string requestLine, expect;
  } cases[] = {
      {"GET /a%2Fb%20c?x=%41&y HTTP/1.1", "GET|/a%2Fb%20c?x=%41&y|/a/b c|x=%41&y|h.example|HTTP/1.1|v"},
      {"GET http://other.example:81/p?q=1 HTTP/1.1", "GET|http://other.example:81/p?q=1|/p|q=1|other.example:81|HTTP/1.1|v"},
      {"DELETE /x HTTP/1.0", "DELETE|/x|/x||h.example|HTTP/1.0|v"},
  };
  for (const auto& c : cases) {
    std::string back =
        rawExchange(srv.port(), c.requestLine + "\r\nHost: h.example\r\nX-CASE: v\r\nConnection: close\r\n\r\n", 3s);
    // The reply body is everything after the blank line ending the head. The first case expects
    // the path percent-decoded (%2F becomes "/") but rawQuery left encoded. The second expects the
    // host taken from an absolute target rather than from the Host field. The third expects an
    // empty rawQuery.
    EXPECT_TRUE(back.ends_with("\r\n\r\n" + c.expect)) << c.requestLine << ": " << back;
  }
}

// Echoes "contentLength:body" with a body limit of 5; a chunked request shows -1 as its length,
// and a 6-byte body gets 413 "too large\n".
Handler echo() {
  return [](ResponseWriter& w, Request& r) {
    BodyResult b = r.readBody(5);
    if (b.status == BodyStatus::tooLarge) {
      writeError(w, "too large", 413);
      return;
    }
    w.write(std::to_string(r.contentLength) + ":" + b.data);
  };
}

// Sends the head of a request that asks "Expect: 100-continue", waits for
// the "100 Continue", then sends `body`; returns the reply ("" when no
// "100 Continue" came).
std::string continuedExchange(unsigned short port, const std::string& head, std::string_view body) {
  // Returns "" when the connection or send fails, when anything other than exactly a bare "100
  // Continue" head arrives first, or when sending the body fails.
  auto c = RawConnection::open(port);
  if (!c || !c->send(head + "Expect: 100-continue\r\nConnection: close\r\n\r\n")) return "";
  if (c->readUntil("\r\n\r\n", 3s) != "HTTP/1.1 100 Continue\r\n\r\n" || !c->send(body)) return "";
  return c->readToClose(3s);
}

// A handler that answers the size of a body of at most `limit` bytes.
Handler bodySize(std::size_t limit) {
  // Answers the body's byte count, or "failed" when readBody does not succeed within `limit`.
  return [limit](ResponseWriter& w, Request& r) {
    BodyResult b = r.readBody(limit);
    w.write(b.ok() ? std::to_string(b.data.size()) : "failed");
  };
}

// No routes are given, so each request runs on the worker pool and the handler reads the body from
// the connection itself.
TEST(Server, RequestBodies) {
  TestServer srv(echo());
  struct Case {
    std::string name, request, expect;
  } cases[] = {
      {"content-length", "POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", "5:hello"},
      {"chunked", "POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n",
       "-1:hello"},
      {"no body", "GET /e HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "0:"},
      {"over the limit", "POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello!", "too large\n"},
      {"chunked over the limit", "POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n6\r\nhello!\r\n0\r\n\r\n",
       "too large\n"},
  };
  // Each case sends Connection: close, so rawExchange reads until the server closes after its
  // single reply.
  for (const auto& c : cases) {
    std::string back = rawExchange(srv.port(), c.request, 3s);
    EXPECT_TRUE(back.ends_with("\r\n\r\n" + c.expect)) << c.name << ": " << back;
  }
}

// The handler never reads its body, so the server must skip it itself before the next request on
// the connection can be parsed.
TEST(Server, UnreadBodyIsDrainedOrTheConnectionClosed) {
  TestServer srv([](ResponseWriter& w, Request& r) { w.write(r.path); });
  // A small unread body is skipped and the next request is served.
  std::string back = rawExchange(srv.port(),
                                 "POST /one HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"
                                 "GET /two HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                 3s);
  // Two 200 replies show the 10 unread body bytes were drained and not taken as the start of the
  // next request.
  EXPECT_EQ(count(back, "HTTP/1.1 200 OK"), 2u) << back;
  EXPECT_TRUE(back.ends_with("/two")) << back;

  // A large unread body ends the connection after the reply.
  auto c = RawConnection::open(srv.port());
  ASSERT_TRUE(c);
  // Ten million bytes are declared but only 1000 are sent. Draining cannot finish within the
  // server's bound, so the reply must announce Connection: close and the server close the
  // connection rather than wait for the rest.
  ASSERT_TRUE(c->send("POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" + std::string(1000, 'x')));
  std::string reply = c->readToClose(3s);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(c->peerClosed());
}

// The reply arrives only if the server sent "100 Continue" before the body, since
// continuedExchange holds the body back until then.
TEST(Server, ExpectContinue) {
  TestServer srv(echo());
  std::string reply = continuedExchange(srv.port(), "POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n", "abc");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  EXPECT_TRUE(reply.ends_with("3:abc")) << reply;
}

TEST(Server, FlushStreamsEachPieceAtOnce) {
  // The handler waits on firstSeen until the client has received the first event, so the test
  // fails if flush() only buffered: the client would never see "data: one" and the handler would
  // time out after 5 s.
  std::binary_semaphore firstSeen(0);
  TestServer srv([&](ResponseWriter& w, Request&) {
    w.header().set("Content-Type", "text/event-stream");
    w.write("data: one\n\n");
    w.flush();
    EXPECT_TRUE(firstSeen.try_acquire_for(5s));
    w.write("data: two\n\n");
    w.flush();
  });
  auto c = RawConnection::open(srv.port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send("GET /events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string head = c->readUntil("data: one", 3s);
  // A flush before the handler ends forces chunked encoding, and the handler's own Content-Type
  // must survive.
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("data: one"), std::string::npos) << "first event not delivered before the handler went on";
  firstSeen.release();
  std::string rest = c->readToClose(3s);
  EXPECT_NE(rest.find("data: two"), std::string::npos) << rest;
  // The closing zero-length chunk shows the stream was ended properly after the handler returned.
  EXPECT_TRUE(rest.ends_with("0\r\n\r\n")) << rest;
}

// maxHeaderBytes is lowered to 4096 so the 8000-byte field in the last case is refused with 431.
// The handler only counts calls, to prove none of these requests reached it.
TEST(Server, RejectsMalformedRequests) {
  std::atomic<int> handled{0};
  TestServer srv(ServerOptions{.handler = [&](ResponseWriter&, Request&) { ++handled; }, .maxHeaderBytes = 4096});
  struct Case {
    std::string name, request, status;
  } cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", "400 Bad Request"},
      {"bad version", "GET / HTTP/x.y\r\nHost: x\r\n\r\n", "400 Bad Request"},
      {"bad percent-encoding", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request"},
      {"truncated escape", "GET /a%4 HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request"},
      {"relative target", "GET abc HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request"},
      {"header without colon", "GET / HTTP/1.1\r\nHost: x\r\nBroken header\r\n\r\n", "400 Bad Request"},
      {"control byte in a value", std::string("GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x01z\r\n\r\n"), "400 Bad Request"},
      {"space in a name", "GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n", "400 Bad Request"},
      {"header too large", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n",
       "431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    std::string back = rawExchange(srv.port(), c.request, 4s);
    // The server writes an HTTP/1.1 status line even when the request's own version is
    // unparseable.
    EXPECT_TRUE(back.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.name << ": " << back;
    // Each refusal carries Connection: close and a body that is just the status text, with no
    // trailing newline.
    EXPECT_TRUE(back.ends_with("Connection: close\r\n\r\n" + c.status)) << c.name << ": " << back;
    // rawExchange would give up after 4 s; finishing within 3 s shows the server closed the
    // connection itself.
    EXPECT_LT(Clock::now() - start, 3s) << c.name << ": connection not closed";
  }
  EXPECT_EQ(handled, 0);
}

// Requests whose header or framing no handler may see: each is answered by
// the server and the connection closed, the process keeps serving, and the
// bytes after a refused header never run as a request of their own.
TEST(Server, RefusesUnsoundFramingBeforeAnyHandler) {
  std::mutex mu;
  std::vector<std::string> handled;
  TestServer srv([&](ResponseWriter& w, Request& r) {
    std::lock_guard lock(mu);
    handled.push_back(r.path);
    w.write("ran " + r.path);
  });
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  // Sends a Transfer-Encoding together with a Content-Length that covers exactly the embedded
  // request, so a server that fell back to the length would treat /smuggled as body, and one that
  // misread the coding could run it as a request.
  auto withTE = [&](std::string_view te) {
    return "POST /front HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + std::string(te) +
           "\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
  };
  const std::string k431 = "431 Request Header Fields Too Large", k400 = "400 Bad Request";
  struct Case {
    std::string name, request, status;
  } cases[] = {
      {"65,534-byte value", "GET /big HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(65534, 'a') + "\r\n\r\n", k431},
      {"65,534-byte name", "GET /big HTTP/1.1\r\nHost: x\r\n" + std::string(65534, 'n') + ": v\r\n\r\n", k431},
      {"gzip", withTE("gzip"), k400},
      {"identity", withTE("identity"), k400},
      {"chunked then gzip", withTE("chunked, gzip"), k400},
      {"xchunked", withTE("xchunked"), k400},
      {"empty coding", withTE(""), k400},
      {"no coding after a split field",
       "POST /front HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, k400},
      {"HTTP/1.1 without Host", "GET /nohost HTTP/1.1\r\n\r\n", k400},
      {"two Host fields", "GET /twohosts HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", k400},
  };
  for (const auto& c : cases) {
    std::string back = rawExchange(srv.port(), c.request, 4s);
    // substr(0, 200) keeps failure output short, since a refused reply could otherwise print the
    // 64 KiB request.
    EXPECT_TRUE(back.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.name << ": " << back.substr(0, 200);
    EXPECT_TRUE(back.ends_with("Connection: close\r\n\r\n" + c.status)) << c.name << ": " << back.substr(0, 200);
  }
  EXPECT_EQ(fetch(srv.url() + "/after").body, "ran /after") << "the server stopped serving";
  std::lock_guard lock(mu);
  EXPECT_EQ(handled, std::vector<std::string>{"/after"});
}

// The handler writes path and host, so an empty Host shows as a trailing space.
TEST(Server, LenientFramingGoServesToo) {
  std::atomic<int> handled{0};
  TestServer srv([&](ResponseWriter& w, Request& r) {
    ++handled;
    w.write(r.path + " " + r.host);
  });
  // Empty lines before a request line are skipped, also between kept-alive requests.
  std::string back = rawExchange(srv.port(),
                                 "\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                                 "\n\r\nGET /b HTTP/1.1\r\nHost: y\r\nConnection: close\r\n\r\n",
                                 3s);
  // Blank lines, as CRLF or bare LF, before either request line must be skipped rather than
  // answered 400.
  EXPECT_EQ(count(back, "HTTP/1.1 200 OK\r\n"), 2u) << back;
  EXPECT_NE(back.find("/a x"), std::string::npos) << back;
  EXPECT_TRUE(back.ends_with("/b y")) << back;
  // HTTP/1.0 needs no Host.
  EXPECT_TRUE(rawExchange(srv.port(), "GET /old HTTP/1.0\r\n\r\n", 3s).ends_with("/old ")) << "HTTP/1.0 without Host";
  // Reads the handler count after the earlier requests, so the OPTIONS check below sees only calls
  // made by that request.
  const int before = handled;
  // "OPTIONS *" is the server's own: 200, empty body, no handler.
  std::string options = rawExchange(srv.port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 3s);
  EXPECT_TRUE(options.starts_with("HTTP/1.1 200 OK\r\n")) << options;
  // The two tests are joined by "or" because the order of Content-Length and Connection is not
  // fixed; either way Content-Length must be 0.
  EXPECT_TRUE(options.ends_with("Content-Length: 0\r\nConnection: close\r\n\r\n") ||
              options.find("Content-Length: 0\r\n") != std::string::npos)
      << options;
  EXPECT_TRUE(options.ends_with("\r\n\r\n")) << options;
  EXPECT_EQ(handled, before);
}

// Beyond the connection cap new connections wait in the backlog, while the
// open ones are served; an idle kept-alive connection is closed to make room,
// and a waiting connection is taken as soon as one closes.
TEST(Server, ConnectionCapHoldsNewConnectionsBack) {
  // The cap is 4: one idle kept-alive connection, one fresh one, and two with half-sent headers
  // fill it exactly.
  TestServer srv(ServerOptions{.handler = [](ResponseWriter& w, Request& r) { w.write(r.path); }, .maxConnections = 4});
  auto idle = RawConnection::open(srv.port());
  ASSERT_TRUE(idle);
  ASSERT_TRUE(idle->send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Waiting for the reply makes this connection idle kept-alive, the only kind the server closes
  // to make room at the cap.
  ASSERT_NE(idle->readUntil("/first", 3s).find("/first"), std::string::npos);
  auto active = RawConnection::open(srv.port());  // opened, no request yet
  ASSERT_TRUE(active);
  std::vector<RawConnection> partial;
  for (int i = 0; i < 2; ++i) {
    auto c = RawConnection::open(srv.port());
    ASSERT_TRUE(c);
    // Headers without their closing blank line keep these two in the header-read state, so they
    // hold their slots and are not closed.
    ASSERT_TRUE(c->send("GET /partial HTTP/1.1\r\nHost: x\r\n"));
    partial.push_back(std::move(*c));
  }
  // Four open: the cap. The idle kept-alive one is closed to make room.
  idle->readToClose(3s);
  // With four open, the idle kept-alive connection is the one closed; the fresh `active` and the
  // two partial ones stay.
  EXPECT_TRUE(idle->peerClosed()) << "idle kept-alive connection not closed at the cap";
  // A fourth again. A connect completes in the backlog, before the server
  // takes it: only a reply shows it was taken and the cap reached, so that
  // `active` is used after that and stays a fresh connection till then.
  auto filler = RawConnection::open(srv.port());
  ASSERT_TRUE(filler);
  ASSERT_TRUE(filler->send("GET /filler HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_NE(filler->readUntil("/filler", 3s).find("/filler"), std::string::npos);
  auto waiting = RawConnection::open(srv.port());  // completes in the backlog only
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(waiting->send("GET /waiting HTTP/1.1\r\nHost: x\r\n\r\n"));
  // `active` is served three times while `waiting` sits in the backlog, so the cap holds back only
  // new connections, not requests on open ones.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(active->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(active->readUntil("/health", 2s).find("/health"), std::string::npos) << "open connection not served";
  }
  // 500 ms without a reply is taken to mean `waiting` was not accepted; an empty string is what
  // readUntil returns when its match does not come.
  EXPECT_EQ(waiting->readUntil("/waiting", 500ms), "") << "a connection beyond the cap was served";
  // Closing one partial connection frees a slot, so the server must now accept `waiting` and
  // answer its request.
  partial.front().close();
  EXPECT_NE(waiting->readUntil("/waiting", 3s).find("/waiting"), std::string::npos)
      << "the waiting connection was not taken when one closed";
}

// With maxWorkers 1 a handler left blocked on a vanished client would stall every later request,
// so the final /ping proves each abandoned upload freed the worker.
TEST(Server, ClientGoneMidBodyFreesTheWorkerAndDescriptors) {
  std::atomic<int> ioErrors{0};
  std::atomic<int> cancelled{0};
  TestServer srv(ServerOptions{.handler =
                                   [&](ResponseWriter& w, Request& r) {
                                     if (r.path == "/ping") {
                                       w.write("pong");
                                       return;
                                     }
                                     // Each upload declares 100 bytes but sends 10 and closes, so
                                     // readBody must fail with ioError, not hang; the context must
                                     // also be cancelled by the time it fails.
                                     if (r.readBody(1 << 20).status == BodyStatus::ioError) ++ioErrors;
                                     if (r.ctx.done()) ++cancelled;
                                   },
                               .maxWorkers = 1});
  ASSERT_EQ(fetch(srv.url() + "/ping").body, "pong");
  // Taken after one completed request, so the descriptors the server keeps anyway are already in
  // the baseline.
  std::size_t before = openFds();
  for (int i = 0; i < 10; ++i) {
    auto c = RawConnection::open(srv.port());
    ASSERT_TRUE(c);
    // The 20 ms sleep before close gives the server time to start the handler, so the disconnect
    // happens mid-body.
    ASSERT_TRUE(c->send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789"));
    std::this_thread::sleep_for(20ms);
    c->close();
  }
  auto deadline = Clock::now() + 5s;
  // The handler counts the read error before it looks at the context: wait for both.
  while ((ioErrors < 10 || cancelled < 10) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ioErrors, 10);
  EXPECT_EQ(cancelled, 10);
  // The single worker is free again.
  EXPECT_EQ(fetch(srv.url() + "/ping", {.timeout = 3s}).body, "pong");
  while (openFds() > before && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_LE(openFds(), before);
}

// The handler signals that it started, then blocks on its context for up to 10 s. The test
// requires the result to be ready within 5 s of the client closing and to be true, which means the
// cancellation, not the 10 s wait, ended the block.
TEST(Server, ClientGoneCancelsTheRequestContext) {
  std::promise<bool> sawCancel;
  std::binary_semaphore started(0);
  TestServer srv([&](ResponseWriter&, Request& r) {
    started.release();
    sawCancel.set_value(r.ctx.waitFor(10s));
  });
  auto result = sawCancel.get_future();
  auto c = RawConnection::open(srv.port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(started.try_acquire_for(3s));
  c->close();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "handler not told that the client left";
  EXPECT_TRUE(result.get());
}

// Both time-outs are 1 s. Every case must end with the server closing, after at least 900 ms (1 s
// less clock slack) and within 4 s.
TEST(Server, HeaderAndIdleTimeouts) {
  TestServer srv(ServerOptions{.handler = [](ResponseWriter& w, Request&) { w.write("ok"); },
                               .headerTimeout = std::chrono::seconds(1),
                               .idleTimeout = std::chrono::seconds(1)});
  struct Case {
    std::string name, request;
    bool answered;
  } cases[] = {
      {"nothing sent", "", false},
      {"slow header", "GET / HTTP/1.1\r\nHost: x\r\n", false},
      {"idle after a reply", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    auto conn = RawConnection::open(srv.port());
    ASSERT_TRUE(conn);
    if (!c.request.empty()) {
      ASSERT_TRUE(conn->send(c.request));
    }
    std::string back = conn->readToClose(6s);
    auto took = Clock::now() - start;
    EXPECT_TRUE(conn->peerClosed()) << c.name;
    EXPECT_GE(took, 900ms) << c.name;
    EXPECT_LT(took, 4s) << c.name;
    // Only the third case gets a reply; there the idle time-out, not the header time-out, closes
    // the connection after it.
    EXPECT_EQ(back.starts_with("HTTP/1.1 200 OK"), c.answered) << c.name << ": " << back;
  }
}

// Uses Server directly instead of TestServer so the test controls listen, serve and shutdown and
// can time the shutdown.
TEST(Server, GracefulShutdownLetsARunningRequestFinish) {
  std::binary_semaphore started(0);
  Server server({.addr = "127.0.0.1:0", .handler = [&](ResponseWriter& w, Request& r) {
                   if (r.path == "/slow") {
                     started.release();
                     std::this_thread::sleep_for(500ms);
                   }
                   w.write("done" + r.path);
                 }});
  // listen() returns an empty Error on success; port 0 asks for a free port, read back through
  // port().
  ASSERT_FALSE(server.listen());
  unsigned short port = server.port();
  std::promise<Error> served;
  std::thread serving([&] { served.set_value(server.serve()); });
  std::string url = "http://127.0.0.1:" + std::to_string(port);

  auto idle = RawConnection::open(port);
  ASSERT_TRUE(idle);
  ASSERT_TRUE(idle->send("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(idle->readUntil("done/idle", 3s).find("done/idle"), std::string::npos);

  // /slow sleeps 500 ms after releasing `started`, so shutdown begins while it runs and must take
  // at least about 300 ms, allowing for the time already slept.
  auto slow = std::async(std::launch::async, [&] { return fetch(url + "/slow"); });
  ASSERT_TRUE(started.try_acquire_for(3s));
  auto start = Clock::now();
  Error err = server.shutdown(5s);
  EXPECT_FALSE(err) << err.message();
  EXPECT_GE(Clock::now() - start, 300ms) << "shutdown did not wait for the running request";

  auto reply = slow.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "done/slow");
  // A reply finished during shutdown announces Connection: close so the client does not reuse the
  // connection.
  EXPECT_EQ(reply.headers.get("Connection"), "close");
  idle->readToClose(2s);
  EXPECT_TRUE(idle->peerClosed()) << "idle connection left open";
  // Opening a connection must fail because the listening socket is closed.
  EXPECT_FALSE(RawConnection::open(port)) << "still accepting";
  Error servedErr = served.get_future().get();
  // serve() returns errClosed() after a shutdown, which is how a caller tells it apart from a
  // failure.
  EXPECT_TRUE(servedErr.is(Server::errClosed()));
  EXPECT_EQ(servedErr.message(), "http: Server closed");
  serving.join();
}

// The handler waits 10 s on its context but shutdown allows only 200 ms: shutdown must report the
// deadline, cancel the context and close the connection, so the client gets no reply.
TEST(Server, ShutdownDeadlineCutsOffRequests) {
  std::binary_semaphore started(0);
  std::promise<bool> cancelled;
  Server server({.addr = "127.0.0.1:0", .handler = [&](ResponseWriter&, Request& r) {
                   started.release();
                   cancelled.set_value(r.ctx.waitFor(10s));
                 }});
  ASSERT_FALSE(server.listen());
  std::thread serving([&] { server.serve(); });
  auto client = std::async(std::launch::async, [&] { return fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/hang"); });
  ASSERT_TRUE(started.try_acquire_for(3s));
  Error err = server.shutdown(200ms);
  EXPECT_EQ(err.message(), "context deadline exceeded");
  auto done = cancelled.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_FALSE(client.get().ok());
  serving.join();
}

// With the default 512 workers a request blocked on the semaphore occupies one worker, and five
// /fast requests must each finish within 2 s meanwhile.
TEST(Server, BlockedHandlerDoesNotStallOthers) {
  std::binary_semaphore release(0);
  TestServer srv([&](ResponseWriter& w, Request& r) {
    if (r.path == "/block") {
      EXPECT_TRUE(release.try_acquire_for(5s));
    }
    w.write(r.path);
  });
  auto blocked = std::async(std::launch::async, [&] { return fetch(srv.url() + "/block"); });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch(srv.url() + "/fast", {.timeout = 2s}).body, "/fast");
  release.release();
  EXPECT_EQ(blocked.get().body, "/block");
}

// Each handler sets a header before throwing, yet nothing may be sent: rawExchange must read an
// empty reply, and the server must still answer the next request.
TEST(Server, AbandonedRepliesCloseTheConnection) {
  TestServer srv([](ResponseWriter& w, Request& r) {
    w.header().set("X-Partial", "1");
    if (r.path == "/abort") throw AbortHandler{};
    if (r.path == "/throw") throw std::runtime_error("boom");
    w.write("fine");
  });
  for (std::string path : {"/abort", "/throw"}) {
    std::string back = rawExchange(srv.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", 3s);
    EXPECT_EQ(back, "") << path;
  }
  EXPECT_EQ(fetch(srv.url() + "/ok").body, "fine");
}

// A server whose routes say where each handler runs, as the binary's do.
struct RoutedServer {
  // maxWorkers defaults to 512, the same as ServerOptions, so only tests that need a scarce worker
  // pass 1.
  explicit RoutedServer(Router& router, std::size_t maxWorkers = 512)
      : srv(ServerOptions{.handler = router.handler(), .routes = router.lookup(), .maxWorkers = maxWorkers}) {}
  TestServer srv;
};

// Inline routes run on the I/O thread: while the only worker sleeps in a
// blocking handler, /health answers on many other connections at once.
TEST(Server, InlineRoutesAnswerWhileBlockingHandlersWait) {
  std::binary_semaphore started(0);
  Router router;
  router.get("/health", [](ResponseWriter& w, Request&) { w.write("ok"); }, inlineRoute);
  router.get("/slow", [&](ResponseWriter& w, Request&) {
    started.release();
    std::this_thread::sleep_for(3s);
    w.write("slept");
  }, blockingRoute(0));
  // A single worker, held 3 s by /slow, so any /health request that needed a worker would wait
  // past the 1 s bound.
  RoutedServer s(router, 1);
  auto slow = std::async(std::launch::async, [&] { return fetch(s.srv.url() + "/slow"); });
  ASSERT_TRUE(started.try_acquire_for(3s));
  const auto start = Clock::now();
  std::vector<RawConnection> conns;
  for (int i = 0; i < 32; ++i) {
    auto c = RawConnection::open(s.srv.port());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    conns.push_back(std::move(*c));
  }
  // Each of the 32 connections must be answered within 1 s, and the total time is checked next, so
  // the inline handlers ran without the busy worker.
  for (auto& c : conns) EXPECT_TRUE(c.readUntil("\r\n\r\nok", 1s).ends_with("\r\n\r\nok"));
  EXPECT_LT(Clock::now() - start, 1s) << "/health waited for the busy worker";
  EXPECT_EQ(slow.get().body, "slept");
}

// A routed request's body is read by the I/O thread before the handler runs:
// the handler reads exactly what it would read from the connection, also
// past the part kept in memory, and an over-long body is refused as before.
TEST(Server, RoutedBodiesAreReadAheadOfTheHandler) {
  // Size plus std::hash of the body, enough to show every byte arrived in order without printing
  // 300 KiB.
  auto digest = [](const std::string& data) { return std::to_string(data.size()) + ":" + std::to_string(std::hash<std::string>{}(data)); };
  Router router;
  router.post("/five", echo(), blockingRoute(5));
  router.post("/big", [&](ResponseWriter& w, Request& r) {
    BodyResult b = r.readBody(1 << 20);
    w.write(b.ok() ? digest(b.data) : "failed");
  }, blockingRoute(1 << 20));
  router.post("/inline", echo(), RouteSpec{Dispatch::inlined, 5});
  RoutedServer s(router);
  std::string big(300 * 1024, '\0');
  // Varies the bytes across the body, control bytes included, so a lost, repeated or reordered
  // byte changes the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  struct Case {
    std::string name, request, expect;
  } cases[] = {
      {"in memory", "POST /five HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", "5:hello"},
      {"inline", "POST /inline HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", "5:hello"},
      {"over the limit", "POST /five HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello!", "too large\n"},
      {"chunked over the limit",
       "POST /five HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n6\r\nhello!\r\n0\r\n\r\n",
       "too large\n"},
      {"spooled to a file",
       "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\nConnection: close\r\n\r\n" + big,
       digest(big)},
      {"chunked, spooled",
       "POST /big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n10000\r\n" +
           big.substr(0, 0x10000) + "\r\n" + [&] {
             std::ostringstream hex;
             hex << std::hex << big.size() - 0x10000;
             return hex.str();
           }() + "\r\n" + big.substr(0x10000) + "\r\n0\r\n\r\n",
       digest(big)},
      {"bad chunking", "POST /big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n", "400 Bad Request"},
  };
  // rawExchange is given 4 s here, since the spooled cases send 300 KiB bodies.
  for (const auto& c : cases) {
    std::string back = rawExchange(s.srv.port(), c.request, 4s);
    EXPECT_TRUE(back.ends_with("\r\n\r\n" + c.expect)) << c.name << ": " << back.substr(0, 300);
  }

  // "100 Continue" goes out when the server starts reading the body.
  EXPECT_TRUE(continuedExchange(s.srv.port(), "POST /five HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n", "abc")
                  .ends_with("3:abc"));
}

// A request the handler will refuse on its headers is answered without its
// body being read: no "100 Continue", the reply as soon as the headers are
// in, and the connection closed after it. An admitted request is read ahead
// as before.
TEST(Server, RequestsRefusedOnTheirHeadersAreNotReadAhead) {
  // The route admits 64 MiB, but the declared 209715200 bytes (200 MiB) are never read: `admits`
  // refuses on the missing X-Key, so the handler runs at once and answers 401.
  Router router;
  router.post("/upload", [](ResponseWriter& w, Request& r) {
    if (r.headers.get("X-Key") != "ok") return writeError(w, "refused", 401);
    bodySize(64 << 20)(w, r);
  }, blockingRoute(64 << 20));
  TestServer srv(ServerOptions{.handler = router.handler(),
                               .routes = router.lookup(),
                               .admits = [](const Request& r) { return r.headers.get("X-Key") == "ok"; }});
  const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 209715200\r\n";
  // Run once without and once with Expect: 100-continue; starts_with below proves that no "100
  // Continue" came before the 401.
  for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
    auto c = RawConnection::open(srv.port());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send(head + expect + "\r\n"));  // not one body byte
    std::string reply = c->readToClose(5s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << expect << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nrefused\n")) << expect << reply;
    // Not one body byte was sent and 200 MiB cannot be drained within the bound, so the connection
    // must close after the reply.
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << expect << reply;
    EXPECT_TRUE(c->peerClosed()) << expect;
  }

  // A short refused body is drained and the connection kept.
  std::string back = rawExchange(srv.port(),
                                 "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                                 "POST /upload HTTP/1.1\r\nHost: x\r\nX-Key: ok\r\nContent-Length: 3\r\n"
                                 "Connection: close\r\n\r\nabc",
                                 3s);
  // The refused request's 5 body bytes are drained, so the second request on the same connection
  // is parsed and answered with its body size 3.
  EXPECT_EQ(count(back, "HTTP/1.1 401"), 1u) << back;
  EXPECT_TRUE(back.ends_with("\r\n\r\n3")) << back;

  // An admitted request still gets "100 Continue" and is read ahead as before.
  EXPECT_TRUE(continuedExchange(srv.port(), "POST /upload HTTP/1.1\r\nHost: x\r\nX-Key: ok\r\nContent-Length: 3\r\n", "abc")
                  .ends_with("\r\n\r\n3"));
}

// The bodies read ahead share one budget of disk bytes: a body that would
// pass it is answered 503 before it is read (a chunked one once it passes),
// and what a finished request held is free again.
TEST(Server, SpooledBodiesShareOneBudget) {
  Router router;
  router.post("/upload", bodySize(8 << 20), blockingRoute(8 << 20));
  // A 1 MiB budget counts only bytes past each body's first 64 KiB. Example: 800 KiB uses 819200 -
  // 65536 = 753664 budget bytes, and 600 KiB uses 614400 - 65536 = 548864; the two together,
  // 1302528, pass 1048576.
  TestServer srv(ServerOptions{.handler = router.handler(), .routes = router.lookup(), .spooledBodyBudget = 1 << 20});
  const std::string busy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: 1\r\nContent-Length: 94\r\n"
      "Connection: close\r\n\r\n{\"error\":{\"code\":\"SERVER_BUSY\",\"message\":\"Too many request bodies in progress; "
      "retry later\"}}\n";
  auto upload = [](std::size_t n) {
    return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(n) + "\r\nConnection: close\r\n\r\n";
  };

  // Past the budget on its own: refused on the headers, no body byte sent.
  auto c = RawConnection::open(srv.port());
  ASSERT_TRUE(c);
  // 2 MiB needs 2097152 - 65536 = 2031616 budget bytes, over 1048576 on its own, so 503 comes from
  // the Content-Length before any body byte.
  ASSERT_TRUE(c->send(upload(2 << 20)));
  EXPECT_EQ(c->readToClose(5s), busy);

  // One upload in progress holds its share until its handler is done.
  auto first = RawConnection::open(srv.port());
  ASSERT_TRUE(first);
  // Sends 100 KiB of the 800 KiB body, so the first upload stays in progress and keeps its share
  // of the budget.
  ASSERT_TRUE(first->send(upload(800 << 10) + std::string(100 << 10, 'a')));
  std::string refused;
  // Until the server has read the first upload's headers and reserved its share, the 600 KiB
  // upload is admitted and answered 614400; the loop retries every 20 ms, up to 500 times, until
  // the 503 appears.
  for (int i = 0; i < 500 && refused != busy; ++i) {  // until the first upload's headers are in (10 s at most)
    refused = rawExchange(srv.port(), upload(600 << 10) + std::string(600 << 10, 'b'), 5s);
    if (refused != busy) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(refused, busy);
  // 100 KiB plus these 700 KiB complete the declared 819200 bytes, so the first handler answers
  // and its share is released.
  ASSERT_TRUE(first->send(std::string(700 << 10, 'a')));
  EXPECT_TRUE(first->readToClose(5s).ends_with("\r\n\r\n819200"));
  // With the first upload done, the same 600 KiB upload that was refused above now fits and is
  // answered 614400.
  EXPECT_TRUE(rawExchange(srv.port(), upload(600 << 10) + std::string(600 << 10, 'b'), 5s).ends_with("\r\n\r\n614400"));

  // A chunked body is refused once it passes the budget.
  const std::string chunk(256 << 10, 'c');
  std::string chunked = "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // Eight chunks of 0x40000 bytes (256 KiB) make 2 MiB, within the 8 MiB route limit. After four
  // chunks 1048576 - 65536 = 983040 bytes are spooled, still within budget; the fifth brings it to
  // 1245184, so the body is refused then.
  for (int i = 0; i < 8; ++i) chunked += "40000\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(rawExchange(srv.port(), chunked, 5s), busy);
}

// A client trickling its body holds its connection, not the only worker:
// other blocking requests are served meanwhile, and the trickler is answered
// once its body is in.
TEST(Server, SlowSendersHoldNoWorker) {
  Router router;
  // One worker: each trickler sends 2 of its 5 body bytes and stalls, so if read-ahead held a
  // worker, /other could not be served.
  router.post("/upload", echo(), blockingRoute(5));
  router.get("/other", [](ResponseWriter& w, Request&) { w.write("other"); }, blockingRoute(0));
  RoutedServer s(router, 1);
  std::vector<RawConnection> tricklers;
  for (int i = 0; i < 4; ++i) {
    auto c = RawConnection::open(s.srv.port());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhe"));
    tricklers.push_back(std::move(*c));
  }
  // Each /other must answer within 2 s while all four bodies stay incomplete.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fetch(s.srv.url() + "/other", {.timeout = 2s}).body, "other") << "a trickler holds the worker";
  }
  for (auto& c : tricklers) {
    // The last 3 bytes complete each body; only then does its handler run and answer "5:hello".
    ASSERT_TRUE(c.send("llo"));
    EXPECT_TRUE(c.readToClose(3s).ends_with("5:hello"));
  }
}

// An inline handler that throws loses only its own connection, and its reply
// is sent whole even when large or flushed, since it cannot wait on a client.
TEST(Server, InlineHandlersFailAndReplyLikeOthers) {
  Router router;
  router.get("/abort", [](ResponseWriter&, Request&) { throw AbortHandler{}; }, inlineRoute);
  router.get("/throw", [](ResponseWriter&, Request&) { throw std::runtime_error("boom"); }, inlineRoute);
  router.get("/large", [](ResponseWriter& w, Request&) {
    w.write(std::string(100000, 'a'));
    w.flush();
    w.write("end");
  }, inlineRoute);
  RoutedServer s(router);
  // An inline handler that throws closes only its own connection with nothing sent; the next
  // request on a new connection is still served.
  for (std::string path : {"/abort", "/throw"}) {
    EXPECT_EQ(rawExchange(s.srv.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", 3s), "") << path;
  }
  std::string large = rawExchange(s.srv.port(), "GET /large HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 3s);
  // 100000 + 3 bytes are sent with Content-Length despite the flush and the size, so an inline
  // reply is never chunked.
  EXPECT_NE(large.find("Content-Length: 100003\r\n"), std::string::npos) << large.substr(0, 200);
  EXPECT_TRUE(large.ends_with("aend"));
}

// An inline handler that holds its I/O thread past the limit is named on
// standard error, once per request; a blocking handler as slow is not.
TEST(Server, InlineHandlerHoldingTheThreadIsNamed) {
  Router router;
  router.get("/slow/{id}", [](ResponseWriter& w, Request&) {
    // 30 ms is three times the 10 ms limit set below, so only this inline route is reported;
    // /blocking sleeps as long but has no inline RouteSpec.
    std::this_thread::sleep_for(30ms);
    w.write("late");
  }, inlineRoute);
  router.get("/blocking", [](ResponseWriter& w, Request&) {
    std::this_thread::sleep_for(30ms);
    w.write("slept");
  });
  testing::internal::CaptureStderr();
  {
    // The server lives inside this block, so it is destroyed before the captured standard error is
    // read.
    TestServer srv(
        ServerOptions{.handler = router.handler(), .routes = router.lookup(), .inlineHoldWarning = 10ms});
    for (std::string path : {"/slow/1", "/blocking"}) EXPECT_EQ(fetch(srv.url() + path).status, 200) << path;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Exactly one line of output: one warning for the one slow inline request, none for /blocking.
  EXPECT_EQ(count(err, "\n"), 1u) << err;
  // The warning names the route pattern "/slow/{id}", not the requested path "/slow/1".
  EXPECT_TRUE(err.starts_with("http: inline route /slow/{id} held its I/O thread ")) << err;
}

TEST(Server, ListenAddresses) {
  // Starts a server on `listen`, fetches through `host`, and returns the peer address the handler
  // saw, or the listen or fetch error as text.
  auto remoteVia = [](const std::string& listen, const std::string& host) -> std::string {
    Server server({.addr = listen, .handler = [](ResponseWriter& w, Request& r) { w.write(r.remoteAddr); }});
    if (Error err = server.listen()) return "listen failed: " + err.message();
    std::thread serving([&] { server.serve(); });
    auto r = fetch("http://" + host + ":" + std::to_string(server.port()) + "/");
    server.shutdown(1s);
    serving.join();
    return r.ok() ? r.body : "fetch failed: " + r.error;
  };
  // Dual-stack listener: IPv4 clients appear as plain IPv4, not ::ffff:a.b.c.d.
  EXPECT_TRUE(remoteVia(":0", "127.0.0.1").starts_with("127.0.0.1:")) << remoteVia(":0", "127.0.0.1");
  EXPECT_TRUE(remoteVia("127.0.0.1:0", "127.0.0.1").starts_with("127.0.0.1:"));
  std::string v6 = remoteVia("[::1]:0", "[::1]");
  // Machines without IPv6 loopback skip the IPv6 checks rather than fail.
  if (v6.starts_with("listen failed")) GTEST_SKIP() << "no IPv6 loopback: " << v6;
  EXPECT_TRUE(v6.starts_with("[::1]:")) << v6;
  // ":0" is one dual-stack socket, so an IPv6 client reaches it too and is reported in brackets.
  EXPECT_TRUE(remoteVia(":0", "[::1]").starts_with("[::1]:"));
}

TEST(Server, ListenErrors) {
  // `first` keeps its port bound, so the first case's listen on the same address must fail with
  // "Address already in use".
  Server first({.addr = "127.0.0.1:0", .handler = [](ResponseWriter&, Request&) {}});
  ASSERT_FALSE(first.listen());
  std::string taken = "127.0.0.1:" + std::to_string(first.port());
  struct Case {
    std::string addr, message;
  } cases[] = {
      {taken, "listen tcp " + taken + ": bind: Address already in use"},
      {"8090", "listen tcp 8090: address 8090: missing port in address"},
      {"127.0.0.1:99999", "listen tcp 127.0.0.1:99999: address 127.0.0.1:99999: missing port in address"},
  };
  for (const auto& c : cases) {
    Server s({.addr = c.addr, .handler = [](ResponseWriter&, Request&) {}});
    EXPECT_EQ(s.listen().message(), c.message);
  }
  Server notListening({.addr = "127.0.0.1:0", .handler = [](ResponseWriter&, Request&) {}});
  // serve() without a prior listen() must return a non-empty Error instead of blocking.
  EXPECT_TRUE(notListening.serve());
}

}  // namespace
}  // namespace ostrel::platform::http
