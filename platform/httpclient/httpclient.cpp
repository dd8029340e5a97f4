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
constexpr long kSinkPiece = 256 * 1024;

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
  BodySink* sink = nullptr;   // set: the body goes there, not into `response`
  bool overflow = false;
  bool errorBodyCut = false;
  bool headDelivered = false;
  bool stopped = false;  // the sink said no

  long statusNow() const {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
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

Result<Response> Client::send(const Context& ctx, const Request& request) const { return perform(ctx, request, nullptr); }

Result<Response> Client::send(const Context& ctx, const Request& request, BodySink& sink) const {
  return perform(ctx, request, &sink);
}

Result<Response> Client::perform(const Context& ctx, const Request& request, BodySink* sink) const {
  const auto fail = [&](std::string_view reason) {
    return Error(methodWord(request.method) + " \"" + request.url + "\": " + std::string(reason));
  };
  const auto failWith = [&](const Error& cause) {
    return Error::withCause(methodWord(request.method) + " \"" + request.url + "\": " + cause.message(), cause);
  };
  if (ctx.done()) return failWith(ctx.deadlineExceeded() ? kDeadlineExceeded : kCanceled);
  if (request.method.empty() || hasLineBreak(request.method) || request.method.find(' ') != std::string::npos) {
    return fail("invalid method " + request.method);
  }

  // The headers as given; empty overrides keep curl's own defaults out.
  Slist headers;
  bool ok = true;
  for (const auto& [name, value] : request.headers.fields()) {
    if (name.empty() || hasLineBreak(name) || name.find(':') != std::string::npos || hasLineBreak(value)) {
      return fail("invalid header field " + name);
    }
    ok = ok && append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (!request.headers.has(name)) ok = ok && append(headers, std::string(name) + ":");
  }
  if (!ok) return fail("out of memory");

  // The tighter of the two limits, in whole milliseconds (at least 1).
  const auto ctxLeft = ctx.remaining();
  const bool ctxBinds = options_.timeout.count() == 0 || ctxLeft < options_.timeout;
  const auto limit = ctxBinds ? ctxLeft : Context::Clock::duration(options_.timeout);
  const long limitMs = limit == Context::Clock::duration::max()
                           ? 0
                           : static_cast<long>(std::max<long long>(1, ceil<milliseconds>(limit).count()));

  CURL* h = pool_->acquire();
  if (h == nullptr) return fail("cannot create a transfer");
  Transfer t{&ctx, h, {}, options_.maxBody, options_.maxErrorBody, sink};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limitMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // A streamed body arrives in pieces of this size at most: fewer, larger
  // pieces for the sink to pass on.
  if (sink != nullptr) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kSinkPiece);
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

  CURLcode rc = curl_easy_perform(h);
  const long status = t.statusNow();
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
    return fail(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  }
  t.response.status = static_cast<int>(status);
  return std::move(t.response);
}

}  // namespace ostrel::platform::httpclient
