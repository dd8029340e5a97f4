#include "platform/httpclient/httpclient.hpp"
#include "platform/strfmt/strfmt.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace ostrel::platform::httpclient {
namespace {

using namespace std::chrono;

constexpr std::size_t kIdleHandles = 8;
constexpr int kMaxRedirects = 10;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  bool overflow = false;
  bool errorBodyCut = false;

  static size_t onBody(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t limit = t->maxBody;
    if (t->maxErrorBody > 0) {
      long status = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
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
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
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
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
  CURL* acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void release(CURL* h) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < kIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

Client::Client(ClientOptions options) : options_(options), pool_(std::make_shared<Pool>()) { globalInit(); }

namespace {

// The lower-case host of `url`, or "" when it has none.
std::string hostOf(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  char* part = nullptr;
  if (u != nullptr && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  curl_free(part);
  curl_url_cleanup(u);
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
  std::string out;
  CURLU* u = curl_url();
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (u != nullptr && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = std::string(scheme) + "://" + host;
    if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) out += std::string(":") + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

Result<Response> Client::send(const Context& ctx, const Request& request) const {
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
  if (!options_.followRedirects) return exchange(ctx, request, deadline, ctxBinds, nullptr);

  // Redirects are followed here rather than by curl, which keeps a custom
  // method on 301, 302 and 303: those become GET without a body (HEAD stays
  // HEAD), while 307 and 308 repeat the method and body. Credentials go only
  // to the same host or its subdomains.
  const std::string firstHost = hostOf(request.url);
  Request hop;
  const Request* current = &request;
  for (int redirects = 0;; ++redirects) {
    std::string location;
    auto r = exchange(ctx, *current, deadline, ctxBinds, &location);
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
                                  bool ctxBinds, std::string* redirectTo) const {
  const auto fail = [&](std::string_view reason) {
    return Error::withCause(methodWord(request.method) + " \"" + request.url + "\": " + std::string(reason),
                            Error(std::string(reason)));
  };
  const auto failWith = [&](const Error& cause) {
    return Error::withCause(methodWord(request.method) + " \"" + request.url + "\": " + cause.message(), cause);
  };
  if (ctx.done()) return failWith(ctx.deadlineExceeded() ? kDeadlineExceeded : kCanceled);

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
  Transfer t{&ctx, h, {}, options_.maxBody, options_.maxErrorBody};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limitMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!options_.caPem.empty()) {
    curl_blob ca{const_cast<char*>(options_.caPem.data()), options_.caPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Methods that carry a body send Content-Length even when it is empty.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (redirectTo != nullptr && rc == CURLE_OK) {
    // The Location of a 3xx reply resolved against the request's URL.
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) *redirectTo = location;
  }
  pool_->release(h);

  if (t.overflow) {
    if (!options_.truncateBody && !t.errorBodyCut) return fail("response body larger than " + std::to_string(options_.maxBody) + " bytes");
    t.response.truncated = true;
  } else if (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_ABORTED_BY_CALLBACK) {
    if (ctx.done()) return failWith(ctx.deadlineExceeded() ? kDeadlineExceeded : kCanceled);
    return failWith(ctxBinds ? kDeadlineExceeded : kClientTimeout);
  } else if (rc != CURLE_OK) {
    return fail(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  }
  t.response.status = static_cast<int>(status);
  return std::move(t.response);
}

}  // namespace ostrel::platform::httpclient
