#include "platform/httpclient/httpclient.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/httpclient/curl_api.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::platform::httpclient {
namespace {

using namespace std::chrono;

constexpr std::size_t kIdleHandles = 8;
constexpr int kMaxRedirects = 10;
constexpr long kSinkPiece = 256 * 1024;

// libcurl, once send() has loaded it: handles and lists exist only after.
const CurlApi& curl() { return **curlApi(); }

// "Get", "Post": how a failure names the method.
std::string methodWord(const std::string& method) {
  std::string w = method;
  for (std::size_t i = 1; i < w.size(); ++i) w[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
  return w;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// State of one transfer, reached from curl's callbacks.
struct Transfer {
  const Context* ctx;
  CURL* handle;
  Response response;
  std::size_t maxBody;
  std::size_t maxErrorBody;  // 0: none
  BodySink* sink = nullptr;   // set: the body goes there, not into `response`
  bool overflow = false;
  bool errorBodyCut = false;
  bool headDelivered = false;
  bool stopped = false;  // the sink said no

  long statusNow() const {
    long status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  bool deliverHead() {
    headDelivered = true;
    stopped = !sink->head(static_cast<int>(statusNow()), response.headers);
    return !stopped;
  }

  static size_t onBody(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->sink != nullptr) {
      if (!t->headDelivered && !t->deliverHead()) return 0;
      if (!t->sink->body(std::string_view(data, n))) {
        t->stopped = true;
        return 0;
      }
      return n;
    }
    std::size_t limit = t->maxBody;
    if (t->maxErrorBody > 0) {
      const long status = t->statusNow();
      if ((status < 200 || status > 299) && t->maxErrorBody < limit) {
        limit = t->maxErrorBody;
        t->errorBodyCut = true;
      }
    }
    const std::size_t room = limit - std::min(limit, t->response.body.size());
    if (n > room) {
      t->response.body.append(data, room);
      t->overflow = true;
      return 0;  // stops the transfer
    }
    t->response.body.append(data, n);
    return n;
  }

  static size_t onHeader(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      t->response.headers = {};  // a new response (after 1xx or a redirect)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      t->response.headers.add(platform::strfmt::trimSpace(line.substr(0, colon)), platform::strfmt::trimSpace(line.substr(colon + 1)));
    }
    return n;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->ctx->done() ? 1 : 0;
  }
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl().slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  list.release();
  list.reset(next);
  return true;
}

}  // namespace

// Idle easy handles: a handle keeps its connections open between calls.
struct Client::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;

  ~Pool() {
    for (CURL* h : idle) curl().easy_cleanup(h);
  }
  CURL* acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl().easy_reset(h);
        return h;
      }
    }
    return curl().easy_init();
  }
  void release(CURL* h) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < kIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl().easy_cleanup(h);
  }
};

Client::Client(ClientOptions options) : options_(options), pool_(std::make_shared<Pool>()) {}

namespace {

// The scheme, host and port of `url` as curl's URL parser reads them (empty
// where it finds none); nothing when the URL does not parse or libcurl cannot
// be loaded.
struct URLParts {
  std::string scheme, host, port;
};

std::optional<URLParts> parseURL(const std::string& url) {
  auto api = curlApi();
  if (!api) return std::nullopt;
  const CurlApi& lib = **api;
  CURLU* u = lib.url();
  if (u == nullptr) return std::nullopt;
  std::optional<URLParts> out;
  if (lib.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    out.emplace();
    const auto get = [&](CURLUPart part, std::string& into) {
      char* value = nullptr;
      if (lib.url_get(u, part, &value, 0) == CURLUE_OK && value != nullptr) into = value;
      lib.free(value);
    };
    get(CURLUPART_SCHEME, out->scheme);
    get(CURLUPART_HOST, out->host);
    get(CURLUPART_PORT, out->port);
  }
  lib.url_cleanup(u);
  return out;
}

// The lower-case host of `url`, or "" when it has none.
std::string hostOf(const std::string& url) {
  auto parts = parseURL(url);
  if (!parts) return "";
  std::string host = std::move(parts->host);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// Whether credentials sent to `from` may follow a redirect to `to`: the same
// host or one of its subdomains.
bool sameOrSubdomain(const std::string& from, const std::string& to) {
  return to == from || (to.size() > from.size() && to.ends_with(from) && to[to.size() - from.size() - 1] == '.');
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

std::string originOf(const std::string& url) {
  auto parts = parseURL(url);
  if (!parts || parts->scheme.empty() || parts->host.empty()) return "";
  std::string out = parts->scheme + "://" + parts->host;
  if (!parts->port.empty()) out += ":" + parts->port;
  return out;
}

Result<Response> Client::send(const Context& ctx, const Request& request) const { return perform(ctx, request, nullptr); }

Result<Response> Client::send(const Context& ctx, const Request& request, BodySink& sink) const {
  return perform(ctx, request, &sink);
}

Result<Response> Client::perform(const Context& ctx, const Request& request, BodySink* sink) const {
  const auto fail = [&](std::string_view reason) {
    return Error::withCause(methodWord(request.method) + " \"" + request.url + "\": " + std::string(reason),
                            Error(std::string(reason)));
  };
  if (request.method.empty() || hasLineBreak(request.method) || request.method.find(' ') != std::string::npos) {
    return fail("invalid method " + request.method);
  }
  for (const auto& [name, value] : request.headers.fields()) {
    if (name.empty() || hasLineBreak(name) || name.find(':') != std::string::npos || hasLineBreak(value)) {
      return fail("invalid header field " + name);
    }
  }
  // One time limit for the whole exchange, redirects included: the tighter of
  // the client's and the Context's.
  const auto ctxLeft = ctx.remaining();
  const bool ctxBinds = options_.timeout.count() == 0 || ctxLeft < options_.timeout;
  const auto limit = ctxBinds ? ctxLeft : Context::Clock::duration(options_.timeout);
  const auto deadline = limit == Context::Clock::duration::max() ? Context::Clock::time_point::max()
                                                                 : Context::Clock::now() + limit;
  // A streamed reply goes to its sink as it comes, a redirect included.
  if (!options_.followRedirects || sink != nullptr) return exchange(ctx, request, deadline, ctxBinds, nullptr, sink);

  // Redirects are followed here rather than by curl, which keeps a custom
  // method on 301, 302 and 303: those become GET without a body (HEAD stays
  // HEAD), while 307 and 308 repeat the method and body. Credentials go only
  // to the same host or its subdomains.
  const std::string firstHost = hostOf(request.url);
  Request hop;
  const Request* current = &request;
  for (int redirects = 0;; ++redirects) {
    std::string location;
    auto r = exchange(ctx, *current, deadline, ctxBinds, &location, nullptr);
    if (!r || !isRedirect(r->status) || location.empty()) return r;
    if (redirects == kMaxRedirects) {
      return Error::withCause(methodWord(current->method) + " \"" + location + "\": stopped after 10 redirects",
                              Error("stopped after 10 redirects"));
    }
    if (current == &request) hop = request;
    hop.url = std::move(location);
    if (r->status != 307 && r->status != 308) {
      if (hop.method != "HEAD") hop.method = "GET";
      hop.body.clear();
      hop.headers.del("Content-Type");
    }
    if (!sameOrSubdomain(firstHost, hostOf(hop.url))) {
      for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) hop.headers.del(name);
    }
    current = &hop;
  }
}

Result<Response> Client::exchange(const Context& ctx, const Request& request, Context::Clock::time_point deadline,
                                  bool ctxBinds, std::string* redirectTo, BodySink* sink) const {
  const auto fail = [&](std::string_view reason) {
    return Error::withCause(methodWord(request.method) + " \"" + request.url + "\": " + std::string(reason),
                            Error(std::string(reason)));
  };
  const auto failWith = [&](const Error& cause) {
    return Error::withCause(methodWord(request.method) + " \"" + request.url + "\": " + cause.message(), cause);
  };
  if (ctx.done()) return failWith(ctx.deadlineExceeded() ? kDeadlineExceeded : kCanceled);

  auto api = curlApi();
  if (!api) return fail(api.error().message());
  const CurlApi& lib = **api;

  // The headers as given; empty overrides keep curl's own defaults out.
  Slist headers;
  bool ok = true;
  for (const auto& [name, value] : request.headers.fields()) {
    ok = ok && append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (!request.headers.has(name)) ok = ok && append(headers, std::string(name) + ":");
  }
  if (!ok) return fail("out of memory");

  // What is left of the time limit, in whole milliseconds (at least 1).
  long limitMs = 0;
  if (deadline != Context::Clock::time_point::max()) {
    const auto left = deadline - Context::Clock::now();
    if (left <= Context::Clock::duration::zero()) return failWith(ctxBinds ? kDeadlineExceeded : kClientTimeout);
    limitMs = static_cast<long>(std::max<long long>(1, ceil<milliseconds>(left).count()));
  }

  CURL* h = pool_->acquire();
  if (h == nullptr) return fail("cannot create a transfer");
  Transfer t{&ctx, h, {}, options_.maxBody, options_.maxErrorBody, sink};
  char errbuf[CURL_ERROR_SIZE] = {};

  lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The path as given: curl would otherwise drop "." and ".." segments.
  lib.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, limitMs);
  lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!options_.caPem.empty()) {
    curl_blob ca{const_cast<char*>(options_.caPem.data()), options_.caPem.size(), CURL_BLOB_COPY};
    lib.easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  }
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  lib.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  lib.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // A streamed body arrives in pieces of this size at most: fewer, larger
  // pieces for the sink to pass on.
  if (sink != nullptr) lib.easy_setopt(h, CURLOPT_BUFFERSIZE, kSinkPiece);
  if (request.method == "HEAD") {
    lib.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Methods that carry a body send Content-Length even when it is empty.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    lib.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode rc = lib.easy_perform(h);
  const long status = t.statusNow();
  if (redirectTo != nullptr && rc == CURLE_OK) {
    // The Location of a 3xx reply resolved against the request's URL.
    char* location = nullptr;
    if (lib.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) *redirectTo = location;
  }
  // A reply without a body still reaches the sink's head.
  if (rc == CURLE_OK && sink != nullptr && !t.headDelivered && !t.deliverHead()) rc = CURLE_WRITE_ERROR;
  pool_->release(h);

  if (t.stopped) {
    return fail("stopped by the receiver");
  } else if (t.overflow) {
    if (!options_.truncateBody && !t.errorBodyCut) return fail("response body larger than " + std::to_string(options_.maxBody) + " bytes");
    t.response.truncated = true;
  } else if (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_ABORTED_BY_CALLBACK) {
    if (ctx.done()) return failWith(ctx.deadlineExceeded() ? kDeadlineExceeded : kCanceled);
    return failWith(ctxBinds ? kDeadlineExceeded : kClientTimeout);
  } else if (rc != CURLE_OK) {
    return fail(errbuf[0] != '\0' ? errbuf : lib.easy_strerror(rc));
  }
  t.response.status = static_cast<int>(status);
  return std::move(t.response);
}

}  // namespace ostrel::platform::httpclient
