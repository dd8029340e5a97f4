/*
 * Serves the workspace JSON routes: the caller's workspace summary, its manifest list, renaming
 * the workspace, and the usage totals over every caller. Each handler is a lambda that holds
 * references to the store, meter or audit logger, so those objects must outlive the handlers. The
 * workspace comes from the request context. Only GET /workspace falls back to a fixed demo
 * workspace; the manifest and settings routes answer 401 instead. Settings bodies pass through
 * decodeSettings before the store is touched, and only a store write, whether it succeeds or
 * fails, leaves an audit event.
 */
#include "cmd/ostrel-api/frame/workspace_routes.hpp"

#include "platform/http/reply.hpp"
#include "internal/auth/auth.hpp"
#include "platform/log/log.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::app::frame {

namespace http = platform::http;
namespace json = platform::json;

namespace {

// Used only by handleGetWorkspace when the request context carries no workspace.
const auth::Workspace kDemoWorkspace{"demo", "Demo Workspace"};

// Writes the 401 error body that the tests expect byte for byte.
void writeUnauthenticated(http::ResponseWriter& w) {
  platform::http::writeJSONError(w, 401, "UNAUTHORIZED", "Authentication required");
}

// {"result": <result>, "success": true}
json::Value successWith(std::string_view key, json::Value value) {
  // The payload key is set before "success", and the tests show it written first in the reply.
  json::Value v = json::Value::object();
  v[std::string(key)] = std::move(value);
  v["success"] = true;
  return v;
}

// The settings of a rename body: one JSON value, null or an object whose
// "name" is a text (or null). Anything else is not a settings body.
std::optional<workspace::Settings> decodeSettings(std::string_view body) {
  auto v = json::decodeBody(body);
  if (!v) return std::nullopt;
  workspace::Settings s;
  // A bare null body yields default settings; the tests show that the stored name is then kept.
  if (v->is_null()) return s;
  json::ObjectReader r(*v);
  // A non-object value or a non-text name fails here, as the test's "[]" and {"name":5} bodies
  // show. The test also shows an upper-case "NAME" key and unknown members being accepted.
  if (!r.text("name", s.name) || !r.ok()) return std::nullopt;
  return s;
}

}  // namespace

http::Handler handleGetWorkspace(workspace::Store& store, const metering::Meter& meter) {
  return [&store, &meter](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Type", "application/json");
    const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx);
    if (ws == nullptr) ws = &kDemoWorkspace;

    // The context's name is only passed in; once a rename is stored, the test shows Get returning
    // the stored name instead.
    const workspace::Info info = store.Get(ws->id, ws->name);
    // Only conversions tagged with this workspace count: the test records one without a workspace
    // and one with, and reads conversions_today as 1.
    const auto [conversions, deploys] = meter.StatsForWorkspace(ws->id);
    // The whole manifest list is fetched only to take its size.
    const std::size_t manifests = store.ListManifests(ws->id).size();

    // Built as a map: members in ascending key order.
    json::Value member = json::Value::object();
    member["id"] = ws->id;
    member["name"] = info.name;
    // The role is fixed, and the caller's workspace is the only member listed.
    member["role"] = "admin";
    json::Value usage = json::Value::object();
    usage["conversions_today"] = conversions;
    usage["deploys_today"] = deploys;
    json::Value result = json::Value::object();
    result["created_at"] = platform::timefmt::formatRFC3339Nano(info.createdAt);
    result["id"] = info.id;
    result["manifests_count"] = manifests;
    result["members"] = json::Value::array({std::move(member)});
    result["name"] = info.name;
    result["owner_id"] = info.ownerId;
    result["usage"] = std::move(usage);
    platform::http::writeJSON(w, 200, successWith("result", std::move(result)));
  };
}

http::Handler handleListWorkspaceManifests(const workspace::Store& store) {
  return [&store](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Type", "application/json");
    const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx);
    // Unlike GET /workspace there is no demo fallback, so a missing workspace ends here with 401.
    if (ws == nullptr) return writeUnauthenticated(w);
    json::Value list = json::Value::array();
    // Records are listed in the order the store returns them.
    for (const auto& rec : store.ListManifests(ws->id)) list.push_back(workspace::toJson(rec));
    platform::http::writeJSON(w, 200, successWith("manifests", std::move(list)));
  };
}

http::Handler handleUpdateWorkspaceSettings(workspace::Store& store, audit::Logger& auditLog) {
  return [&store, &auditLog](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Type", "application/json");
    const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx);
    if (ws == nullptr) return writeUnauthenticated(w);

    // Only the first JSON value is read, so a body over the bound still
    // decodes when that value lies within it.
    const http::BodyResult body = r.readBody(MaxSettingsBody);
    // Only an I/O error is refused outright; any other status passes whatever bytes were read on
    // to decodeSettings.
    const auto settings = body.status == http::BodyStatus::ioError ? std::nullopt : decodeSettings(body.data);
    if (!settings) return platform::http::writeJSONError(w, 400, "INVALID_BODY", "Invalid JSON body");

    // Returns the updated record or an error; an error is logged, recorded as a failure event and
    // answered with 500.
    auto info = store.UpdateSettings(ws->id, *settings);
    if (!info) {
      platform::log::printf("WARN: workspace: settings of {} not saved: {}", ws->id, info.error());
      // The failure event is written before replying, so a failed write still leaves an audit
      // trail; the 400 and 401 paths record nothing.
      auditLog.RecordFromRequest(r, "workspace.settings", "failure", "workspace", ws->id, "settings update failed", {});
      return platform::http::writeJSONError(w, 500, "INTERNAL", "Failed to update settings");
    }
    auditLog.RecordFromRequest(r, "workspace.settings", "success", "workspace", ws->id, "workspace settings updated", {});
    platform::http::writeJSON(w, 200, successWith("result", workspace::toJson(*info)));
  };
}

http::Handler handleUsageStats(const metering::Meter& meter) {
  // Needs no workspace, so this route never answers 401.
  return [&meter](http::ResponseWriter& w, http::Request&) { platform::http::writeJSON(w, 200, metering::toJson(meter.Stats())); };
}

}  // namespace ostrel::app::frame
