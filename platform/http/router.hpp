// Routing by method and path pattern, with global and per-group middleware.
//
//   Router root;
//   root.use(requestLog);                 // global chain, outermost first
//   root.get("/health", health);
//   auto& api = root.mount("/api/v1");    // sub-router: every path below /api/v1
//   auto& convert = api.group({tierConvert});
//   convert.post("/convert/dockerfile", handleConvertDockerfile);
//   Handler h = root.handler();           // what the server calls
//
// Matching rules:
//   - patterns are exact paths; "{name}" matches one non-empty path segment;
//     no redirect for a trailing slash;
//   - matching uses Request::path (the decoded path), the same path that
//     middleware sees;
//   - no route for the path: 404, "Content-Type: text/plain; charset=utf-8",
//     body "404 page not found\n";
//   - a route for the path but not the method: 405, one "Allow" header line per
//     registered method (registration order), empty body. HEAD is never routed
//     to a GET handler. A route registered with method "" takes every method;
//   - when several patterns match, a literal segment wins over "{name}" at the
//     first segment where they differ.
// The matched pattern (full, mount prefix included: "/api/v1/workload/{id}")
// and the path parameters are stored in the Request before the route's group
// middleware and handler run; middleware that wraps the router reads
// Request::routePattern after calling next.
//
// Registering a route after handler() or lookup() was called, or a pattern that does not
// start with "/", is a programming error: the process stops with a message.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/handler.hpp"

namespace ostrel::platform::http {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds global middleware (root router only, before any route is registered).
  void use(Middleware m);

  // Registers `h` for `method` ("" = any method) at `pattern`, served as
  // `spec` says (by default blocking, the handler reading its own body).
  void handle(std::string_view method, std::string_view pattern, Handler h, RouteSpec spec = {});
  void get(std::string_view pattern, Handler h, RouteSpec spec = {}) { handle("GET", pattern, std::move(h), spec); }
  void post(std::string_view pattern, Handler h, RouteSpec spec = {}) { handle("POST", pattern, std::move(h), spec); }
  void put(std::string_view pattern, Handler h, RouteSpec spec = {}) { handle("PUT", pattern, std::move(h), spec); }
  void patch(std::string_view pattern, Handler h, RouteSpec spec = {}) { handle("PATCH", pattern, std::move(h), spec); }
  void del(std::string_view pattern, Handler h, RouteSpec spec = {}) { handle("DELETE", pattern, std::move(h), spec); }

  // A view of this router whose routes are wrapped in `middleware` (after the
  // middleware of the router and of any enclosing group). Owned by this router.
  Router& group(std::vector<Middleware> middleware);

  // A sub-router answering every path equal to `prefix` or below it; its
  // patterns are written relative to the prefix. Owned by this router.
  Router& mount(std::string_view prefix);

  // The composed handler: global middleware around the routing step.
  Handler handler();
  // How the server serves a request for `method` and decoded `path`: the
  // matched route's spec; inline for a path no route takes (404, 405), so a
  // CORS preflight, which no route registers, is inline too. Root router only.
  RouteLookup lookup();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::vector<Middleware> groupMiddleware_;
  std::string prefix_;
  Router(std::shared_ptr<Impl> impl, std::vector<Middleware> mw, std::string prefix);
  Router& addView(std::vector<Middleware> mw, std::string prefix);
};

}  // namespace ostrel::platform::http
