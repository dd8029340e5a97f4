/*
 * Serves MCP over HTTP. MCPGateMiddleware refuses any request whose context holds no workspace.
 * HTTPHandler sends DELETE to session close, and sends POST through header and body checks, then
 * to opening a session (for initialize) or finding one by Mcp-Session-Id, and finally into
 * Server::handle. Sessions are looked up together with the workspace id as owner, so one workspace
 * cannot use or close another's session. Each POST refreshes the session's principal from the
 * request before the message is handled.
 */
#include "pkg/mcpserver/http_transport.hpp"

#include "internal/auth/auth.hpp"
#include "internal/clientip/clientip.hpp"
#include "pkg/mcpserver/server.hpp"
#include "platform/http/reply.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::mcpserver {
namespace {

namespace http = platform::http;
using platform::json::Value;
using platform::strfmt::trimSpace;

// Every reply body ends with a newline.
void writeRPC(http::ResponseWriter& w, int status, const std::string& body) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(body);
  w.write("\n");
}

// These transport-level errors carry a null id.
void writeRPCError(http::ResponseWriter& w, int status, int code, std::string_view message) {
  writeRPC(w, status, errorMessage(Value(), code, message));
}

}  // namespace

http::Handler MCPGateMiddleware(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // Only the presence of a workspace is checked here.
    if (auth::WorkspaceFromContext(r.ctx) != nullptr) return next(w, r);
    Value body = Value::object();
    body["error"] = {{"code", -32001},
                     {"message",
                      "MCP requires authentication. Provide an API key via Authorization: Bearer <key> or X-API-Key "
                      "header."}};
    body["jsonrpc"] = "2.0";
    // The 401 body has no id member, unlike the errors built by errorMessage.
    http::writeJSON(w, 401, body);
  };
}

std::optional<Principal> principalFromRequest(const http::Request& r) {
  std::string sub(trimSpace(r.headers.get("X-Jorv-User-Sub")));
  // The user headers count only via a trusted proxy; from any other client they are ignored and
  // the workspace is used.
  if (!sub.empty() && clientip::viaTrustedProxy(r)) {
    return Principal{"human", std::move(sub), std::string(trimSpace(r.headers.get("X-Jorv-User-Email")))};
  }
  const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx);
  // A missing workspace or one with an empty id yields no principal, and the session then keeps
  // whatever principal it had before.
  if (ws == nullptr || ws->id.empty()) return std::nullopt;
  return Principal{"organization", "ostrel:" + ws->id, ws->name};
}

http::Handler Server::HTTPHandler() {
  return [this](http::ResponseWriter& w, http::Request& r) {
    const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx);
    // Without a workspace the owner is "", which the gate normally prevents.
    const std::string owner = ws != nullptr ? ws->id : std::string();
    const std::string sessionID(trimSpace(r.headers.get("Mcp-Session-Id")));

    if (r.method == "DELETE") {
      if (sessionID.empty()) return writeRPCError(w, 400, kInvalidRequest, "Bad Request: Mcp-Session-Id header is required");
      // A wrong owner gets the same 404 as an unknown id.
      if (!sessions_.close(sessionID, owner)) return writeRPCError(w, 404, -32001, "Session not found");
      w.writeHeader(200);
      return;
    }
    if (r.method != "POST") {
      w.header().set("Allow", "POST, DELETE");
      return writeRPCError(w, 405, kInvalidRequest, "Method not allowed");
    }
    // An absent header is accepted; only a present, unknown version is refused.
    if (std::string_view v = trimSpace(r.headers.get("MCP-Protocol-Version")); !v.empty() && !isSupportedProtocolVersion(v)) {
      return writeRPCError(w, 400, kInvalidRequest,
                           "Bad Request: Unsupported protocol version: " + std::string(v));
    }
    http::BodyResult body = r.readBody(kMaxBody);
    // On a read failure nothing is written.
    if (body.status == http::BodyStatus::ioError) return;
    if (body.status == http::BodyStatus::tooLarge) {
      return writeRPCError(w, 413, kInvalidRequest, "Request body too large");
    }
    auto msg = platform::json::decodeBody(body.data);
    if (!msg) return writeRPCError(w, 400, kParseError, "Parse error");
    if (msg->is_array()) return writeRPCError(w, 400, kInvalidRequest, "Invalid Request: batches are not supported");
    if (!msg->is_object()) return writeRPCError(w, 400, kInvalidRequest, "Invalid Request");

    std::shared_ptr<Session> session;
    const auto* method = msg->contains("method") ? &(*msg)["method"] : nullptr;
    // An "initialize" sent without an id is a notification and does not open a session.
    const bool initialize = method != nullptr && method->is_string() && *method == "initialize" && msg->contains("id");
    if (initialize) {
      auto opened = sessions_.open(owner);
      // A refused open answers 503.
      if (!opened) return writeRPCError(w, 503, kInternalError, "Service Unavailable: too many sessions");
      session = std::move(*opened);
    } else {
      if (sessionID.empty()) return writeRPCError(w, 400, kInvalidRequest, "Bad Request: Mcp-Session-Id header is required");
      session = sessions_.find(sessionID, owner);
      if (!session) return writeRPCError(w, 404, -32001, "Session not found");
    }
    if (auto p = principalFromRequest(r)) session->setPrincipal(std::move(*p));

    auto reply = handle(*session, r.ctx, *msg, body.data);
    // The new session id is sent even when handle answered initialize with an error.
    if (initialize) w.header().set("Mcp-Session-Id", session->id());
    if (!reply) {
      // No reply, as for notifications and client responses, answers 202 with an empty body.
      w.writeHeader(202);
      return;
    }
    writeRPC(w, 200, *reply);
  };
}

}  // namespace ostrel::mcpserver
