/*
 * Forwards one workload operation to the controller under the caller's tenant principal and
 * streams the reply back. When it fails before the controller answered, it writes its own error
 * instead. proxyToController mints the principal, checks the URL and sends through PassOn, which
 * writes status, headers and body as they arrive. The returned outcome has status 0 when the proxy
 * answered itself, and cut when the stream broke after the head; endProxied turns a cut into an
 * aborted connection.
 */
#include "cmd/ostrel-api/workloads/proxy.hpp"

#include "platform/httpclient/httpclient.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::http::ResponseWriter;

constexpr std::string_view kUnreachableBody =
    R"({"error":"controller unreachable: An internal error occurred. Please try again."})";

// A base URL the client can be handed: http or https, nothing a request line
// could not carry.
bool buildableURL(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// Passes the controller's reply on as it arrives. A reply whose length the
// controller declared goes out whole when small; any other is flushed piece
// by piece, so a slow log reaches the caller at the controller's pace.
class PassOn final : public platform::httpclient::BodySink {
 public:
  explicit PassOn(ResponseWriter& w) : w_(w) {}

  bool head(int status, const platform::http::Headers& headers) override {
    // The controller's Content-Type is copied even when absent, so the caller gets an empty type
    // rather than a default one.
    w_.header().set("Content-Type", std::string(headers.get("Content-Type")));
    flushEach_ = !headers.has("Content-Length");
    w_.writeHeader(status);
    // Set only once the head is written; a non-zero value tells proxyToController that the caller
    // has already received bytes.
    status_ = status;
    return true;
  }
  bool body(std::string_view piece) override {
    // A failed write to the caller returns false, which tells the client to stop receiving.
    if (!w_.write(piece)) return false;
    if (flushEach_) w_.flush();
    return true;
  }
  int status() const { return status_; }

 private:
  ResponseWriter& w_;
  bool flushEach_ = false;
  int status_ = 0;
};

void writePlainJSONError(ResponseWriter& w, int status, std::string_view message) {
  std::string body = R"({"error":)";
  platform::json::appendString(body, message);
  body += '}';
  platform::http::writeError(w, body, status);
}

}  // namespace

void writeControllerUnreachable(ResponseWriter& w, std::string_view method, std::string_view url, std::string_view why) {
  platform::log::printf("controller proxy: {} {}: {}", method, url, why);
  w.header().set("Content-Type", "application/json");
  w.writeHeader(502);
  w.write(kUnreachableBody);
}

ProxyOutcome proxyToController(ResponseWriter& w, const platform::http::Request& r, const ControllerClient& controller,
                               std::string_view method, std::string_view path, std::optional<std::string> body) {
  auto token = controller.controllerPrincipalForTenant(tenantFromContext(r.ctx));
  if (!token) {
    platform::log::printf("controller proxy: mint principal: {}", token.error().message());
    writePlainJSONError(w, 500, "failed to mint controller principal assertion");
    return {};
  }
  // A mint that succeeds with an empty principal means none is configured, which gets 503 instead
  // of the mint failure's 500.
  if (token->empty()) {
    writePlainJSONError(
        w, 503, "controller principal not configured; set JORV_CONTROLLER_PRINCIPAL_KEY_FILE or JORV_CONTROLLER_TOKEN");
    return {};
  }
  platform::httpclient::Request out{.method = std::string(method), .url = controller.controllerBaseURL() + std::string(path)};
  if (!buildableURL(out.url)) {
    platform::log::printf("controller proxy: build request {} {}: invalid URL", method, out.url);
    writePlainJSONError(w, 500, "failed to build controller request");
    return {};
  }
  out.headers.set(std::string(kPrincipalHeader), std::move(*token));
  if (body) {
    out.headers.set("Content-Type", "application/json");
    out.body = std::move(*body);
  }
  PassOn sink(w);
  auto reply = controller.http().send(platform::Context::background(), out, sink);
  // No head means nothing was sent yet, so a clean 502 can still be written, even when send itself
  // reported no error.
  if (sink.status() == 0) {
    writeControllerUnreachable(w, method, out.url, reply ? "no reply" : reply.error().message());
    return {};
  }
  if (!reply) platform::log::printf("controller proxy: {} {}: reply cut: {}", method, out.url, reply.error().message());
  // After the head, a failed send can only be reported as cut; the status has already gone out.
  return {sink.status(), !reply};
}

void endProxied(const ProxyOutcome& outcome) {
  // Throwing lets the server drop the connection, so the client sees a truncated reply and not one
  // that looks complete.
  if (outcome.cut) throw platform::http::AbortHandler{};
}

}  // namespace ostrel::app::workloads
