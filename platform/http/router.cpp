/*
 * Routes requests through a tree with one node per path segment. add walks or creates a node for
 * each segment of a pattern: literal segments become keyed children, and a "{name}" segment
 * becomes the node's single parameter child. The endpoint is stored at the last node. find walks a
 * request path the same way, trying the literal child before the parameter child and backtracking
 * on failure. route turns the result into a handler call, a 404, or a 405 with Allow headers.
 * Routers made by group and mount are views that share one Impl and add their prefix and
 * middleware at registration; handler() and lookup() freeze the table.
 */
#include "platform/http/router.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace ostrel::platform::http {

namespace {

// Registration mistakes are reported this way: the reason and the pattern go to stderr, then the
// process aborts.
[[noreturn]] void fatal(std::string_view what, std::string_view pattern) {
  std::fprintf(stderr, "router: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(pattern.size()),
               pattern.data());
  std::abort();
}

bool isParam(std::string_view segment) {
  // At least three characters, so "{}" is treated as a literal segment; the braces must enclose
  // the whole segment.
  return segment.size() >= 3 && segment.front() == '{' && segment.back() == '}';
}

struct Endpoint {
  std::string method;  // "" = any
  std::string pattern;
  Handler handler;
  // This is what lookup returns for the route.
  RouteSpec spec;
};

// One path segment of the route tree. Literal children are tried before the
// parameter child, so a literal wins where the two differ.
struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;
  std::string paramName;
  // Holds the endpoints registered at exactly this path, at most one per method, in registration
  // order; that order becomes the order of the Allow headers.
  std::vector<Endpoint> endpoints;
};

}  // namespace

struct Router::Impl {
  std::vector<Middleware> global;
  Node root;  // the node of the empty path; "/" is its literal child ""
  // Owns the views handed out by group and mount, so they live as long as the Impl does.
  std::vector<std::unique_ptr<Router>> views;
  // Set by handler() or lookup(). After that, add aborts, so the tree is only read while serving.
  bool built = false;

  void add(std::string method, std::string pattern, Handler h, RouteSpec spec) {
    if (built) fatal("route registered after the handler was built", pattern);
    if (pattern.empty() || pattern.front() != '/') fatal("pattern must begin with '/'", pattern);
    Node* node = &root;
    // Dropping the leading '/' turns "/health" into the single segment "health" and "/" into the
    // empty literal "". A trailing slash adds a final "" segment.
    std::string_view rest = std::string_view(pattern).substr(1);
    for (;;) {
      auto slash = rest.find('/');
      std::string_view seg = rest.substr(0, slash);
      if (isParam(seg)) {
        std::string name(seg.substr(1, seg.size() - 2));
        // A node has a single parameter child. Two patterns that put different names at the same
        // position, such as "/vm/{id}" and "/vm/{vmId}", therefore abort.
        if (!node->param) {
          node->param = std::make_unique<Node>();
          node->paramName = name;
        } else if (node->paramName != name) {
          fatal("conflicting parameter names", pattern);
        }
        node = node->param.get();
      } else {
        auto it = node->literals.find(seg);
        if (it == node->literals.end()) it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
        node = it->second.get();
      }
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
    }
    // "" counts as a method of its own, so an any-method route can sit beside a GET route at the
    // same path.
    for (const auto& e : node->endpoints) {
      if (e.method == method) fatal("route registered twice", pattern);
    }
    node->endpoints.push_back({std::move(method), std::move(pattern), std::move(h), spec});
  }

  // Finds the endpoint for `method` below `node` for the remaining `path`
  // (segments after the node's own), collecting path parameters into
  // `params` when given. Path-matching nodes that lack the method add their
  // methods to `allow` when given.
  static const Endpoint* find(const Node& node, std::string_view path, bool atEnd, std::string_view method,
                              std::vector<std::pair<std::string, std::string>>* params,
                              std::vector<std::string_view>* allow) {
    // The path is used up. An exact method match wins; otherwise the first "" endpoint takes any
    // method.
    if (atEnd) {
      const Endpoint* any = nullptr;
      for (const auto& e : node.endpoints) {
        if (e.method == method) return &e;
        if (e.method.empty() && any == nullptr) any = &e;
      }
      // Stops here on a match, or when there is no Allow list to fill, as in lookup. Otherwise
      // each of this node's methods joins allow once, even when several branches match the path.
      if (any || allow == nullptr) return any;
      for (const auto& e : node.endpoints) {
        if (std::find(allow->begin(), allow->end(), e.method) == allow->end()) allow->push_back(e.method);
      }
      return nullptr;
    }
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    // When this is the final segment, the child is searched with atEnd true and an empty rest.
    bool last = slash == std::string_view::npos;
    std::string_view rest = last ? std::string_view{} : path.substr(slash + 1);
    // The literal branch is tried first. For example, GET /api/v1/export-control/levels ends at
    // the literal, while a PUT there finds no PUT and falls back to {digest}.
    if (auto it = node.literals.find(seg); it != node.literals.end()) {
      if (const Endpoint* e = find(*it->second, rest, last, method, params, allow)) return e;
    }
    // A parameter takes only a non-empty segment, so "/vm/" is a 404.
    if (node.param && !seg.empty()) {
      if (params) params->emplace_back(node.paramName, std::string(seg));
      if (const Endpoint* e = find(*node.param, rest, last, method, params, allow)) return e;
      // The value is removed when the branch fails, so params keeps only the values of the matched
      // route.
      if (params) params->pop_back();
    }
    return nullptr;
  }

  void route(ResponseWriter& w, Request& r) const {
    std::vector<std::string_view> allow;
    std::string_view path = r.path;
    const Endpoint* e = nullptr;
    // A path that does not start with '/' is not searched, and it gets a 404.
    if (!path.empty() && path.front() == '/') {
      r.pathParams.clear();
      e = find(root, path.substr(1), false, r.method, &r.pathParams, &allow);
    }
    if (e == nullptr) {
      // Leaves no stale parameters on the request, including from a previous use when the path was
      // never searched.
      r.pathParams.clear();
      if (allow.empty()) {
        writeError(w, "404 page not found", 404);
        return;
      }
      // One Allow line per method, in the order find collected them. The 405 body is empty.
      for (std::string_view m : allow) w.header().add("Allow", m);
      w.writeHeader(405);
      return;
    }
    // Set before calling the handler, which already wraps the group middleware. Both that
    // middleware and global middleware, after next returns, therefore read the full pattern.
    r.routePattern = e->pattern;
    e->handler(w, r);
  }
};

Router::Router() : impl_(std::make_shared<Impl>()) {}
Router::~Router() = default;

Router::Router(std::shared_ptr<Impl> impl, std::vector<Middleware> mw, std::string prefix)
    : impl_(std::move(impl)), groupMiddleware_(std::move(mw)), prefix_(std::move(prefix)) {}

void Router::use(Middleware m) {
  if (!prefix_.empty() || !groupMiddleware_.empty()) fatal("use() is for the root router", prefix_);
  // Global middleware must be added before any route is registered.
  if (impl_->built || !impl_->root.literals.empty() || impl_->root.param) fatal("middleware added after routes", "use");
  impl_->global.push_back(std::move(m));
}

void Router::handle(std::string_view method, std::string_view pattern, Handler h, RouteSpec spec) {
  if (pattern.empty() || pattern.front() != '/') fatal("pattern must begin with '/'", pattern);
  // An inline route must state its body limit. Blocking routes may leave it unset, and their
  // handler reads its own body.
  if (spec.dispatch == Dispatch::inlined && !spec.bodyLimit) fatal("an inline route needs a body limit", pattern);
  // Group middleware is wrapped around the handler at registration, so it runs after routing. The
  // stored pattern carries the view's prefix.
  impl_->add(std::string(method), prefix_ + std::string(pattern), chain(groupMiddleware_, std::move(h)), spec);
}

Router& Router::group(std::vector<Middleware> middleware) {
  std::vector<Middleware> all = groupMiddleware_;
  // The enclosing group's middleware comes first, then this group's, which is the order they run
  // in.
  all.insert(all.end(), std::make_move_iterator(middleware.begin()), std::make_move_iterator(middleware.end()));
  return addView(std::move(all), prefix_);
}

Router& Router::mount(std::string_view prefix) {
  if (prefix.empty() || prefix.front() != '/') fatal("mount prefix must begin with '/'", prefix);
  std::string full = prefix_ + std::string(prefix);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return addView(groupMiddleware_, std::move(full));
}

Router& Router::addView(std::vector<Middleware> mw, std::string prefix) {
  // Views live inside the Impl, so they hold it without owning it; an owning
  // handle would keep the route table alive forever.
  std::shared_ptr<Impl> unowned(std::shared_ptr<Impl>(), impl_.get());
  impl_->views.push_back(std::unique_ptr<Router>(new Router(std::move(unowned), std::move(mw), std::move(prefix))));
  return *impl_->views.back();
}

Handler Router::handler() {
  if (impl_.use_count() == 0) fatal("handler() is for the root router", prefix_);  // a view does not own the table
  impl_->built = true;
  // The handler holds the Impl, so it keeps working after the Router is gone.
  std::shared_ptr<const Impl> impl = impl_;
  // Global middleware wraps the routing step, so it runs before routePattern is set.
  return chain(impl_->global, [impl](ResponseWriter& w, Request& r) { impl->route(w, r); });
}

RouteLookup Router::lookup() {
  if (impl_.use_count() == 0) fatal("lookup() is for the root router", prefix_);
  impl_->built = true;
  std::shared_ptr<const Impl> impl = impl_;
  return [impl](std::string_view method, std::string_view path) {
    const Endpoint* e = nullptr;
    if (!path.empty() && path.front() == '/') e = Impl::find(impl->root, path.substr(1), false, method, nullptr, nullptr);
    // Passing nullptr for params and allow skips collecting them. A path no route takes, or a
    // missing method, gives inlineRoute.
    return e ? e->spec : inlineRoute;
  };
}

}  // namespace ostrel::platform::http
