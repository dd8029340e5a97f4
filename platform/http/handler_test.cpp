/*
 * Table tests for the handler model: query lookup and decoding, readBody's limit edges and error
 * reporting, middleware order, writeError's headers, and percentDecode on good and bad escapes.
 * Requests come from newRequest, which splits the target into path and query and wraps the body in
 * a StringBody. Replies are captured by a ResponseRecorder.
 */
#include "platform/http/handler.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "platform/http/url_decode.hpp"

namespace ostrel::platform::http {
namespace {

TEST(Request, QueryValues) {
  struct Case {
    // `value` is the expected queryValue, "" when the key is absent or empty; `has` is what
    // hasQuery should return.
    std::string query, key, value;
    bool has;
  } cases[] = {
      {"a=1&b=2", "b", "2", true},
      {"a=1&a=2", "a", "1", true},           // first value
      {"q=hello+world%21", "q", "hello world!", true},
      {"flag&x=1", "flag", "", true},          // present without a value
      {"flag=", "flag", "", true},
      {"a%20b=c", "a b", "c", true},           // keys are decoded too
      {"bad=%zz&bad=ok", "bad", "ok", true},   // undecodable pairs are skipped
      {"x=1;y=2&z=3", "x", "", false},         // ';' makes a pair invalid
      {"x=1;y=2&z=3", "z", "3", true},
      {"", "a", "", false},
      {"a=1", "A", "", false},                 // case-sensitive keys
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.key);
    // The "/p?" prefix makes newRequest put the case's query into rawQuery.
    Request r = newRequest("GET", "/p?" + c.query);
    EXPECT_EQ(r.queryValue(c.key), c.value);
    EXPECT_EQ(r.hasQuery(c.key), c.has);
  }
}

TEST(Request, ReadBodyLimit) {
  // The cases sit on the limit's edges: exactly the limit is ok, and one byte over is tooLarge
  // with data cut at the limit. The 100000-byte bodies span several 16 KiB reads, and limit 0
  // turns any body byte into tooLarge.
  struct Case {
    std::string body;
    std::size_t limit;
    BodyStatus status;
    std::string data;
  } cases[] = {
      {"", 10, BodyStatus::ok, ""},
      {"hello", 5, BodyStatus::ok, "hello"},              // exactly the limit
      {"hello!", 5, BodyStatus::tooLarge, "hello"},        // one over
      {std::string(100000, 'x'), 99999, BodyStatus::tooLarge, std::string(99999, 'x')},
      {std::string(100000, 'y'), 100000, BodyStatus::ok, std::string(100000, 'y')},
      {"abc", 0, BodyStatus::tooLarge, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.body.size()) + " bytes, limit " + std::to_string(c.limit));
    Request r = newRequest("POST", "/", c.body);
    BodyResult b = r.readBody(c.limit);
    EXPECT_EQ(b.status, c.status);
    EXPECT_EQ(b.data, c.data);
  }
}

TEST(Request, ReadBodyReportsIoError) {
  struct Broken : BodySource {
    int calls = 0;
    long read(char* buf, std::size_t) override {
      // The first read delivers one byte and every later read fails, so ioError must be reported
      // even after data arrived.
      if (calls++ == 0) {
        buf[0] = 'a';
        return 1;
      }
      return -1;
    }
  };
  Request r = newRequest("POST", "/");
  r.body = std::make_shared<Broken>();
  BodyResult b = r.readBody(100);
  EXPECT_EQ(b.status, BodyStatus::ioError);
  EXPECT_FALSE(b.ok());
}

TEST(Handler, ChainPutsTheFirstMiddlewareOutermost) {
  std::string order;
  // Each middleware records its letter on the way in and the upper-case letter on the way out.
  auto mw = [&order](char c) -> Middleware {
    return [&order, c](Handler next) {
      return [&order, c, next](ResponseWriter& w, Request& r) {
        order.push_back(c);
        next(w, r);
        order.push_back(static_cast<char>(c - 'a' + 'A'));
      };
    };
  };
  // "abc.CBA" shows that a wraps b, b wraps c and c wraps the inner handler.
  Handler h = chain({mw('a'), mw('b'), mw('c')}, [&](ResponseWriter&, Request&) { order.push_back('.'); });
  ResponseRecorder w;
  Request r = newRequest("GET", "/");
  h(w, r);
  EXPECT_EQ(order, "abc.CBA");
}

TEST(Handler, WriteErrorIsPlainText) {
  ResponseRecorder w;
  // The preset JSON type must be replaced and the stale Content-Length removed by writeError.
  w.header().set("Content-Type", "application/json");
  w.header().set("Content-Length", "99");
  writeError(w, "Too Many Requests", 429);
  EXPECT_EQ(w.code(), 429);
  EXPECT_EQ(w.body(), "Too Many Requests\n");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.sentHeaders().get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.sentHeaders().has("Content-Length"));
}

TEST(PercentDecode, Table) {
  struct Case {
    std::string in;
    bool plus;
    std::optional<std::string> out;
  } cases[] = {
      {"/a%2Fb", false, "/a/b"}, {"/a+b", false, "/a+b"}, {"a+b", true, "a b"}, {"%41%62", false, "Ab"},
      {"%", false, std::nullopt}, {"%4", false, std::nullopt}, {"%zz", false, std::nullopt}, {"x%4g", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in, c.plus), c.out) << c.in;
}

}  // namespace
}  // namespace ostrel::platform::http
