/*
 * HTTP handlers for the vibe session routes. Start and turn set the JSON content type, decode the
 * body with readBody and decodeStart or decodeTurn, and check the goal or intent. All three
 * resolve the caller's workspace with tenant, call the orchestrator, and reply through
 * writeSession or writeVibeError. Because body, goal and intent checks come before authentication,
 * they decide which error a request with several faults gets. Each handler holds a reference to
 * the orchestrator, so the orchestrator must outlive the handlers.
 */
#include "cmd/ostrel-api/agents/vibe_routes.hpp"

#include <optional>
#include <string>

#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"
#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::agents {

namespace http = platform::http;
namespace json = platform::json;

namespace {

struct StartRequest {
  std::string goal;
  std::string mode;
};

struct TurnRequest {
  std::string intent;
  std::string ask;
  vibe::Params params;
};

// The body's first JSON value, when it ends within MaxVibeBody bytes (a
// longer body counts as cut there). Invalid UTF-8 in texts is read as U+FFFD.
std::optional<json::Value> readBody(http::Request& r) {
  // Reads at most MaxVibeBody bytes and fails here only on an I/O error. A cut body fails later in
  // decodeBody, unless its first value ends within the bytes read.
  const http::BodyResult body = r.readBody(MaxVibeBody);
  if (body.status == http::BodyStatus::ioError) return std::nullopt;
  return json::decodeBody(body.data);
}

std::optional<StartRequest> decodeStart(const json::Value& v) {
  StartRequest req;
  // A JSON null body gives an empty request, which then fails as EMPTY_GOAL rather than
  // INVALID_JSON.
  if (v.is_null()) return req;
  json::ObjectReader r(v);
  // text() fails when a field is present but not a string, and ok() catches the reader's other
  // failures, such as the [] body the routes tests refuse. Missing fields stay empty.
  if (!(r.text("goal", req.goal) && r.text("mode", req.mode) && r.ok())) return std::nullopt;
  return req;
}

std::optional<TurnRequest> decodeTurn(const json::Value& v) {
  TurnRequest req;
  // A null body gives an empty intent, which the BAD_INTENT check then refuses.
  if (v.is_null()) return req;
  json::ObjectReader r(v);
  if (!(r.text("intent", req.intent) && r.text("ask", req.ask) && r.ok())) return std::nullopt;
  // params is optional. When present it must decode as parameters; a non-object such as [1] makes
  // the whole body INVALID_JSON.
  if (const json::Value* params = r.raw("params")) {
    auto decoded = vibe::paramsFromJson(*params);
    if (!decoded) return std::nullopt;
    req.params = std::move(*decoded);
  }
  return req;
}

void writeVibeError(http::ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  json::Value body = http::errorBody(code, message);
  // The shared error body gains success:false, matching the success:true of writeSession.
  body["success"] = false;
  http::writeJSON(w, status, body);
}

void writeSession(http::ResponseWriter& w, const vibe::Session& s) {
  json::Value body = json::Value::object();
  body["session"] = vibe::toJson(s);
  body["success"] = true;
  http::writeJSON(w, 200, body);
}

void writeInvalidJSON(http::ResponseWriter& w) { writeVibeError(w, 400, "INVALID_JSON", "Could not parse request body"); }

// The caller's workspace id; writes the 401 and returns nothing without one.
std::optional<std::string> tenant(http::ResponseWriter& w, const http::Request& r) {
  // An empty tenant from the context counts as unauthenticated.
  std::string t = workloads::tenantFromContext(r.ctx);
  if (t.empty()) {
    writeVibeError(w, 401, "UNAUTHORIZED", "authentication required");
    return std::nullopt;
  }
  return t;
}

bool validIntent(std::string_view intent) {
  return intent == "ask" || intent == "confirm" || intent == "edit" || intent == "skip";
}

}  // namespace

http::Handler handleVibeStart(vibe::Orchestrator& orchestrator) {
  return [&orchestrator](http::ResponseWriter& w, http::Request& r) {
    // Set before any check, so every reply, errors included, carries the JSON content type.
    w.header().set("Content-Type", "application/json");
    auto body = readBody(r);
    auto req = body ? decodeStart(*body) : std::nullopt;
    if (!req) return writeInvalidJSON(w);
    // The goal is checked before tenant, so a blank goal without a workspace still answers 400
    // rather than 401.
    if (platform::strfmt::trimSpace(req->goal).empty()) {
      return writeVibeError(w, 400, "EMPTY_GOAL", "Describe what you want to build");
    }
    auto owner = tenant(w, r);
    if (!owner) return;
    auto s = orchestrator.StartSession(*owner, req->goal, req->mode);
    if (!s) return writeVibeError(w, 400, "START_FAILED", s.error().message());
    writeSession(w, *s);
  };
}

http::Handler handleVibeTurn(vibe::Orchestrator& orchestrator) {
  return [&orchestrator](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Type", "application/json");
    auto body = readBody(r);
    auto req = body ? decodeTurn(*body) : std::nullopt;
    if (!req) return writeInvalidJSON(w);
    // The normalised intent, for example "confirm" from " Confirm ", is what reaches the
    // orchestrator.
    const std::string intent = platform::strfmt::asciiLower(platform::strfmt::trimSpace(req->intent));
    if (!validIntent(intent)) return writeVibeError(w, 400, "BAD_INTENT", "intent must be confirm, skip, edit, or ask");
    auto owner = tenant(w, r);
    if (!owner) return;
    // The path id selects the session, and the decoded params are passed for the orchestrator to
    // apply.
    auto s = orchestrator.Turn(*owner, r.pathValue("id"), intent, req->ask, &req->params);
    if (s) return writeSession(w, *s);
    // The two sentinel errors map to 404 and 409; any other turn failure is a 400 carrying the
    // orchestrator's message.
    if (s.error().is(vibe::ErrSessionNotFound)) return writeVibeError(w, 404, "NOT_FOUND", "session not found");
    if (s.error().is(vibe::ErrNoProposal)) {
      return writeVibeError(w, 409, "NO_PROPOSAL", "no action awaiting confirmation");
    }
    writeVibeError(w, 400, "TURN_FAILED", s.error().message());
  };
}

http::Handler handleVibeGet(vibe::Orchestrator& orchestrator) {
  return [&orchestrator](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Type", "application/json");
    auto owner = tenant(w, r);
    if (!owner) return;
    auto s = orchestrator.Get(*owner, r.pathValue("id"));
    // Every Get failure answers 404, whether the session is unknown or belongs to another
    // workspace.
    if (!s) return writeVibeError(w, 404, "NOT_FOUND", "session not found");
    writeSession(w, *s);
  };
}

}  // namespace ostrel::app::agents
