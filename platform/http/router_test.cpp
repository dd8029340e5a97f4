/*
 * Tests the router through one shared table and a few standalone tables. RouterTest builds its
 * routes in SetUp beneath a global middleware that records Request::routePattern after next
 * returns. route() sends a request through the composed handler into a ResponseRecorder and
 * gathers the status, body, Allow values and the recorded pattern. The tests cover method and path
 * matching with its 405 lists, path parameters, the specs lookup returns, the order of global and
 * group middleware, and the registration mistakes that abort the process.
 */
#include "platform/http/router.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "platform/http/recorder.hpp"

namespace ostrel::platform::http {
namespace {

// The body is just `name`, so it shows which route ran.
Handler tag(std::string name) {
  return [name](ResponseWriter& w, Request&) { w.write(name); };
}

struct Routed {
  int status;
  std::string body;
  std::vector<std::string> allow;
  std::string pattern;  // as seen by middleware outside the router
  // Kept so a test can read the path parameters the router stored.
  Request req;
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern is read after next returns, the only point where middleware around the router
    // can see it.
    root_.use([this](Handler next) {
      return [this, next](ResponseWriter& w, Request& r) {
        next(w, r);
        seenPattern_ = r.routePattern;
      };
    });
    root_.get("/", tag("root"));
    root_.get("/health", tag("health"));
    // Registered with method "", so DELETE and every other method reach it.
    root_.handle("", "/mcp", tag("mcp"));
    Router& api = root_.mount("/api/v1");
    // Two sibling views of one mount: GET /vm/{id} from one and DELETE from the other share a
    // single node, which yields Allow GET, DELETE.
    Router& convert = api.group({});
    convert.post("/workload", tag("deploy"));
    convert.get("/vm/{id}", tag("get-vm"));
    Router& compliance = api.group({});
    compliance.del("/vm/{id}", tag("delete-vm"));
    compliance.get("/export-control/levels", tag("levels"));
    // A literal segment and a parameter sit at the same position, for the literal-wins cases.
    compliance.get("/export-control/{digest}", tag("get-export"));
    compliance.put("/export-control/{digest}", tag("set-export"));
    api.get("/workload/{id}/secrets/{secretId}", tag("secret"));
    // Built last, since registering a route after this would abort.
    handler_ = root_.handler();
  }

  Routed route(std::string method, std::string path) {
    Routed out{};
    out.req = newRequest(std::move(method), path);
    ResponseRecorder w;
    // Reset for each request so a stale value cannot pass. On a 404 or 405 the middleware records
    // the empty pattern.
    seenPattern_ = "unset";
    handler_(w, out.req);
    out.status = w.code();
    out.body = w.body();
    for (std::string_view v : w.sentHeaders().values("Allow")) out.allow.emplace_back(v);
    out.pattern = seenPattern_;
    // Each 404 also checks the plain-text content type.
    if (out.status == 404) {
      EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
    }
    return out;
  }

  Router root_;
  Handler handler_;
  std::string seenPattern_;
};

TEST_F(RouterTest, MatchesMethodAndPath) {
  using V = std::vector<std::string>;
  // GET /api/v1 is a 404: that node exists as a prefix but holds no endpoint, so it adds nothing
  // to Allow.
  struct Case {
    std::string method, path;
    int status;
    std::string body;
    std::string pattern;
    V allow;
  } cases[] = {
      {"GET", "/", 200, "root", "/", {}},
      {"GET", "/health", 200, "health", "/health", {}},
      {"GET", "/health/", 404, "404 page not found\n", "", {}},  // no trailing-slash redirect
      {"HEAD", "/health", 405, "", "", V{"GET"}},                // HEAD is not GET
      {"POST", "/health", 405, "", "", V{"GET"}},
      {"DELETE", "/mcp", 200, "mcp", "/mcp", {}},                // any method
      {"GET", "/nowhere", 404, "404 page not found\n", "", {}},
      {"GET", "/api/v1", 404, "404 page not found\n", "", {}},
      {"POST", "/api/v1/workload", 200, "deploy", "/api/v1/workload", {}},
      {"GET", "/api/v1/vm/abc", 200, "get-vm", "/api/v1/vm/{id}", {}},
      {"DELETE", "/api/v1/vm/abc", 200, "delete-vm", "/api/v1/vm/{id}", {}},
      {"PUT", "/api/v1/vm/abc", 405, "", "", V{"GET", "DELETE"}},  // registration order
      {"GET", "/api/v1/vm/", 404, "404 page not found\n", "", {}},  // a parameter needs a segment
      {"GET", "/api/v1/vm/a/b", 404, "404 page not found\n", "", {}},
      {"GET", "/api/v1/export-control/levels", 200, "levels", "/api/v1/export-control/levels", {}},  // literal wins
      {"GET", "/api/v1/export-control/sha256:ab", 200, "get-export", "/api/v1/export-control/{digest}", {}},
      // The literal has no PUT, so the parameter route takes it.
      {"PUT", "/api/v1/export-control/levels", 200, "set-export", "/api/v1/export-control/{digest}", {}},
      {"GET", "/api/v1/workload/w1/secrets/s2", 200, "secret", "/api/v1/workload/{id}/secrets/{secretId}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Routed r = route(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.pattern, c.pattern);
    EXPECT_EQ(r.allow, c.allow);
  }
}

TEST_F(RouterTest, PathParameters) {
  // The router matches Request::path as given, so "%20" stays in the parameter unchanged.
  Routed r = route("GET", "/api/v1/workload/w%201/secrets/s2");  // matched on the decoded path as given
  EXPECT_EQ(r.req.pathValue("id"), "w%201");
  EXPECT_EQ(r.req.pathValue("secretId"), "s2");
  // A parameter the route does not have reads as empty.
  EXPECT_EQ(r.req.pathValue("missing"), "");
  Routed vm = route("GET", "/api/v1/vm/x y");
  EXPECT_EQ(vm.req.pathValue("id"), "x y");
}

// The server learns from the route table, before any middleware runs, where a
// request's handler runs and how much body it reads ahead.
TEST(Router, LookupGivesTheMatchedRoutesSpec) {
  Router root;
  root.get("/health", tag("health"), inlineRoute);
  Router& api = root.mount("/api/v1");
  // The view returned by group({}) is owned by the root, so it can be used straight away in this
  // expression.
  api.group({}).post("/convert/{kind}", tag("convert"), blockingRoute(2048));
  api.get("/convert/{kind}", tag("convert-info"), inlineRoute);
  // With no spec given, the default is blocking with no body limit.
  api.get("/lazy", tag("lazy"));
  RouteLookup lookup = root.lookup();
  // One path can give different specs for different methods. A path with no route, or a method it
  // lacks, gets inlineRoute with a body limit of 0.
  struct Case {
    std::string method, path;
    Dispatch dispatch;
    std::optional<std::size_t> bodyLimit;
  } cases[] = {
      {"GET", "/health", Dispatch::inlined, 0},
      {"POST", "/api/v1/convert/dockerfile", Dispatch::blocking, 2048},
      {"GET", "/api/v1/convert/dockerfile", Dispatch::inlined, 0},
      {"GET", "/api/v1/lazy", Dispatch::blocking, std::nullopt},  // undeclared: blocking, body read by the handler
      {"GET", "/nowhere", Dispatch::inlined, 0},                  // 404
      {"DELETE", "/health", Dispatch::inlined, 0},                // 405
      {"OPTIONS", "/api/v1/convert/x", Dispatch::inlined, 0},     // preflight
      {"GET", "", Dispatch::inlined, 0},
  };
  for (const auto& c : cases) {
    RouteSpec spec = lookup(c.method, c.path);
    EXPECT_EQ(spec.dispatch, c.dispatch) << c.method << " " << c.path;
    EXPECT_EQ(spec.bodyLimit, c.bodyLimit) << c.method << " " << c.path;
  }
}

TEST(Router, MiddlewareOrderGlobalThenGroups) {
  std::vector<std::string> trace;
  auto mark = [&trace](std::string name) -> Middleware {
    return [&trace, name](Handler next) {
      return [&trace, name, next](ResponseWriter& w, Request& r) {
        // The pattern is recorded on entry, so the trace shows which middleware ran before
        // routing.
        trace.push_back(name + ":" + r.routePattern);
        next(w, r);
      };
    };
  };
  Router root;
  root.use(mark("global1"));
  root.use(mark("global2"));
  Router& api = root.mount("/api");
  Router& outer = api.group({mark("outer")});
  // inner carries outer's middleware, so its routes run outer, inner1 and inner2 in that order.
  Router& inner = outer.group({mark("inner1"), mark("inner2")});
  inner.get("/x/{id}", [&](ResponseWriter&, Request&) { trace.push_back("handler"); });
  // Registered on the mount view, which has no group middleware.
  api.get("/plain", [&](ResponseWriter&, Request&) { trace.push_back("plain"); });
  Handler h = root.handler();

  ResponseRecorder w;
  Request r = newRequest("GET", "/api/x/7");
  h(w, r);
  // Global middleware runs before routing (no pattern yet); group middleware after it.
  EXPECT_EQ(trace, (std::vector<std::string>{"global1:", "global2:", "outer:/api/x/{id}", "inner1:/api/x/{id}",
                                             "inner2:/api/x/{id}", "handler"}));
  trace.clear();
  ResponseRecorder w2;
  Request r2 = newRequest("GET", "/api/plain");
  h(w2, r2);
  // Only the global pair runs before the plain route.
  EXPECT_EQ(trace, (std::vector<std::string>{"global1:", "global2:", "plain"}));
}

TEST(RouterDeathTest, ProgrammingErrorsStopTheProcess) {
  // Each death test matches on the message fatal writes to stderr.
  EXPECT_DEATH(
      {
        Router root;
        root.get("/a", [](ResponseWriter&, Request&) {});
        root.handler();
        root.get("/b", [](ResponseWriter&, Request&) {});
      },
      "after the handler was built");
  EXPECT_DEATH(
      {
        Router root;
        root.get("health", [](ResponseWriter&, Request&) {});
      },
      "must begin with '/'");
  // Inline dispatch without a body limit is refused at registration.
  EXPECT_DEATH(
      {
        Router root;
        root.get("/inline", [](ResponseWriter&, Request&) {}, RouteSpec{Dispatch::inlined, std::nullopt});
      },
      "an inline route needs a body limit");
  // A mount's patterns must also begin with '/', even though its prefix already does.
  EXPECT_DEATH(
      {
        Router root;
        root.mount("/api").get("nope", [](ResponseWriter&, Request&) {});
      },
      "must begin with '/'");
}

}  // namespace
}  // namespace ostrel::platform::http
