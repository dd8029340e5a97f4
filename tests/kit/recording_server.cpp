/*
 * Wraps a TestServer whose one handler, serve, records each request and then picks a route under
 * mu_. It answers outside the lock, with the route's canned reply or its custom handler. reply and
 * handle replace any route with the same method and path. routes_ and requests_ share mu_, and cv_
 * wakes waitForCount after each new record.
 */
#include "tests/kit/recording_server.hpp"

#include <algorithm>

#include "platform/http/recorder.hpp"

namespace ostrel::tests::kit {

namespace http = platform::http;

// serve copies the chosen Route out of routes_, so a reply() during an answer cannot change the
// route in use.
struct RecordingServer::Route {
  std::string method;
  std::string path;
  CannedReply reply;
  http::Handler handler;  // set instead of `reply` for computed answers
};

namespace {
// Whether `path` matches `pattern`: equal, or equal segment by segment where
// a "{name}" segment of the pattern stands for any one non-empty segment.
bool matches(std::string_view pattern, std::string_view path) {
  // Equal text always matches, and a pattern without '{' can match no other way.
  if (pattern == path) return true;
  if (pattern.find('{') == std::string_view::npos) return false;
  while (!pattern.empty() || !path.empty()) {
    // Each segment keeps its leading '/', and searching from index 1 skips it. For
    // "/v1/items/{id}/status" the first segment is "/v1".
    const std::size_t ps = pattern.find('/', 1), qs = path.find('/', 1);
    const std::string_view seg = pattern.substr(0, ps), got = path.substr(0, qs);
    // Longer than 3 excludes "/{}", so a wildcard needs at least one name character, as in
    // "/{id}".
    const bool wildcard = seg.size() > 3 && seg[1] == '{' && seg.back() == '}';
    // A wildcard needs '/' plus at least one character, so "//" fails. When one side runs out
    // first, an empty segment meets a non-empty one and fails. For "/v1/items/b2/c3/status",
    // "{id}" takes "/b2", then "/status" meets "/c3".
    if (wildcard ? got.size() < 2 || got[0] != '/' : seg != got) return false;
    pattern = ps == std::string_view::npos ? std::string_view() : pattern.substr(ps);
    path = qs == std::string_view::npos ? std::string_view() : path.substr(qs);
  }
  return true;
}

// Bodies larger than this are recorded cut short; no test double needs more.
constexpr std::size_t kRecordLimit = 64 << 20;

void answer(http::ResponseWriter& w, http::Request& r, const CannedReply& reply) {
  // Waits on the request's context, so the wait ends early when the server stops.
  if (reply.delay.count() > 0) r.ctx.waitFor(reply.delay);
  // Thrown before anything is written, so the client gets no response at all.
  if (reply.closeWithoutAnswer) throw http::AbortHandler{};
  for (const auto& [name, value] : reply.headers) w.header().add(name, value);
  w.writeHeader(reply.status);
  if (reply.hugeBodyBytes == 0) {
    w.write(reply.body);
    return;
  }
  const std::string block(64 * 1024, 'x');
  // Stops when the request's context is done or a write fails. 3 MiB gives 48 full 64 KiB blocks;
  // min shortens a final partial block.
  for (std::size_t left = reply.hugeBodyBytes; left > 0 && !r.ctx.done();) {
    std::size_t n = std::min(left, block.size());
    if (!w.write(std::string_view(block).substr(0, n))) return;
    left -= n;
  }
}
}  // namespace

RecordingServer::RecordingServer() {
  // The handler captures this, so the server must stop before the other members are destroyed,
  // which the destructor makes explicit.
  server_.emplace(http::Handler([this](http::ResponseWriter& w, http::Request& r) { serve(w, r); }));
}

RecordingServer::~RecordingServer() { server_.reset(); }

void RecordingServer::reply(std::string method, std::string path, CannedReply reply) {
  std::lock_guard lock(mu_);
  // Removing the old entry makes a repeated call replace a route instead of adding a second one.
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
  routes_.push_back({std::move(method), std::move(path), std::move(reply), nullptr});
}

void RecordingServer::replyJson(std::string method, std::string path, int status, std::string json) {
  reply(std::move(method), std::move(path),
        CannedReply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(json)});
}

void RecordingServer::handle(std::string method, std::string path, http::Handler handler) {
  std::lock_guard lock(mu_);
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
  // The reply is left default; a non-null handler is what marks a computed route.
  routes_.push_back({std::move(method), std::move(path), {}, std::move(handler)});
}

void RecordingServer::serve(http::ResponseWriter& w, http::Request& r) {
  // The body is read up to kRecordLimit before routing, so a request is recorded even when it ends
  // in 404 or a drop.
  RecordedRequest rec{r.method, r.target, r.path, r.rawQuery, r.headers, r.readBody(kRecordLimit).data};
  std::optional<Route> route;
  {
    std::lock_guard lock(mu_);
    // Exact paths first, then patterns; within each, the method's own reply first.
    for (const bool exact : {true, false}) {
      const Route* any = nullptr;
      for (const auto& candidate : routes_) {
        // The first pass compares the decoded path exactly; the second tries each route's path as
        // a pattern.
        if (exact ? candidate.path != r.path : !matches(candidate.path, r.path)) continue;
        if (candidate.method == r.method) {
          route = candidate;
          break;
        }
        // The first any-method route is kept as a fallback within the same pass, so an exact
        // any-method route beats a method-specific pattern.
        if (candidate.method.empty() && any == nullptr) any = &candidate;
      }
      if (!route && any) route = *any;
      if (route) break;
    }
    requests_.push_back(rec);
  }
  // Notified after the lock is released, so waiters wake to a count that already includes this
  // request.
  cv_.notify_all();
  if (!route) {
    w.writeHeader(404);
    return;
  }
  if (route->handler) {
    // The body was consumed by recording, so the recorded text is put back for the handler to
    // read.
    r.body = std::make_shared<http::StringBody>(std::move(rec.body));
    route->handler(w, r);
    return;
  }
  answer(w, r, route->reply);
}

std::vector<RecordedRequest> RecordingServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> RecordingServer::requestsTo(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out), [&](const RecordedRequest& r) { return r.path == path; });
  return out;
}

std::size_t RecordingServer::count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

bool RecordingServer::waitForCount(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void RecordingServer::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace ostrel::tests::kit
