/*
 * Forwards Actions requests to Corvel. Each handler first checks that an endpoint is configured,
 * then builds a request whose url is only a path and hands it to forward. forward prepends the
 * endpoint, adds the bearer token and writes Corvel's status and body back. Settings are read
 * again on every request, and validation and runs use separate clients so each keeps its own
 * deadline and reply cap.
 */
#include "cmd/ostrel-api/workloads/corvel_actions.hpp"

#include <string_view>

#include "cmd/ostrel-api/workloads/corvel_deploy.hpp"

namespace ostrel::app::workloads {
namespace {

namespace http = platform::http;

constexpr std::chrono::seconds kValidateDeadline{30};
constexpr std::chrono::seconds kRunsDeadline{15};

}  // namespace

// Works on unsigned bytes, so each byte of a multi-byte UTF-8 character is escaped on its own.
// "a/b" becomes "a%2Fb" and "%" becomes "%25", so an id can never add a segment.
std::string escapePathSegment(std::string_view segment) {
  static constexpr std::string_view kKept = "-._~!$&'()*+=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

CorvelActions::CorvelActions(std::shared_ptr<const platform::settings::Source> settings)
    : settings_(std::move(settings)),
      validateClient_({.timeout = kValidateDeadline, .maxBody = MaxActionsValidateBody, .truncateBody = true}),
      runsClient_({.timeout = kRunsDeadline, .maxBody = kRunsReplyLimit, .truncateBody = true}) {}

void CorvelActions::forward(http::ResponseWriter& w, const platform::Context& ctx, platform::httpclient::Request out,
                            const platform::httpclient::Client& client, std::chrono::seconds deadline) const {
  const CorvelSettings s = CorvelSettings::read(*settings_);
  out.url = s.endpoint + out.url;
  if (!s.token.empty()) {
    // A token with a line break cannot be a header value.
    if (s.token.find_first_of("\r\n") != std::string::npos) return http::writeError(w, "build request", 500);
    out.headers.set("Authorization", "Bearer " + s.token);
  }
  // The narrowed context stops the call at whichever deadline comes first. The client's
  // truncateBody cuts an over-long reply to its cap rather than failing the call.
  auto reply = client.send(ctx.withTimeout(deadline), out);
  if (!reply) return http::writeError(w, "contacting corvel: " + reply.error().message(), 502);
  // Set no matter what type Corvel sent, also for passed-on error statuses such as 404 or 422.
  w.header().set("Content-Type", "application/json");
  w.writeHeader(reply->status);
  w.write(reply->body);
}

void CorvelActions::handleValidateActions(http::ResponseWriter& w, http::Request& r) const {
  if (CorvelSettings::read(*settings_).endpoint.empty()) {
    return http::writeError(w, "corvel endpoint not configured (set CORVEL_ENDPOINT to validate Actions workflows)", 503);
  }
  http::BodyResult body = r.readBody(MaxActionsValidateBody);
  if (!body.ok()) return http::writeError(w, "read body", 400);
  platform::httpclient::Request out{.method = "POST", .url = "/api/v1/actions/validate", .body = std::move(body.data)};
  out.headers.set("Content-Type", "application/x-yaml");
  forward(w, r.ctx, std::move(out), validateClient_, kValidateDeadline);
}

void CorvelActions::proxyCorvelGET(http::ResponseWriter& w, http::Request& r, const std::string& path) const {
  if (CorvelSettings::read(*settings_).endpoint.empty()) return http::writeError(w, "corvel endpoint not configured", 503);
  forward(w, r.ctx, {.method = "GET", .url = path}, runsClient_, kRunsDeadline);
}

void CorvelActions::handleListActionRuns(http::ResponseWriter& w, http::Request& r) const {
  proxyCorvelGET(w, r, "/api/v1/actions/runs");
}

void CorvelActions::handleGetActionRun(http::ResponseWriter& w, http::Request& r) const {
  proxyCorvelGET(w, r, "/api/v1/actions/runs/" + escapePathSegment(r.pathValue("id")));
}

}  // namespace ostrel::app::workloads
