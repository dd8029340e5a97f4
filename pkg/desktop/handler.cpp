/*
 * Serves the desktop API: apps, desktop instances, profile snapshots, display sharing and
 * screenshots, all backed by store_. RegisterRoutes binds each path to a member handler; routes
 * with an instance ID go through requireInstanceOwnership, which answers 401, 400, 500 or 404
 * itself and only then runs the handler, so those handlers read the path ID without rechecking it
 * or the workspace. Outcomes of changes and screenshots go through recordAudit. Every answer
 * except the screenshot is JSON, and errors are an object with a single error member.
 */
#include "pkg/desktop/handler.hpp"

#include "internal/auth/auth.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::desktop {

namespace http = platform::http;
namespace json = platform::json;

namespace {

// Sets the content type before the status and the body; every JSON answer here goes through this.
void writeJSON(http::ResponseWriter& w, int status, const json::Value& body) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(json::encode(body));
}

// For example, {"error":"instance not found"}.
void writeError(http::ResponseWriter& w, int status, std::string_view text) {
  json::Value body = json::Value::object();
  body["error"] = text;
  writeJSON(w, status, body);
}

// The caller's workspace; answers 401 and gives nothing without one.
const auth::Workspace* workspaceOr401(http::ResponseWriter& w, const http::Request& r) {
  // A null result means the 401 has already been written, so callers must return without writing
  // again.
  const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx);
  if (ws == nullptr) writeError(w, 401, "authentication required");
  return ws;
}

// The path's instance ID; answers 400 and gives nothing when it is empty.
std::optional<std::string> instanceIDOr400(http::ResponseWriter& w, const http::Request& r) {
  // An empty ID is answered here, so callers stop on nullopt without writing.
  std::string id(r.pathValue("id"));
  if (id.empty()) {
    writeError(w, 400, "instance ID required");
    return std::nullopt;
  }
  return id;
}

// The body's first JSON value as an object (null reads as an empty one);
// nothing for an empty, oversized or malformed body, or another JSON type.
std::optional<json::Value> readObject(http::Request& r) {
  // Any read failure, including a body over kMaxBodyBytes, becomes nullopt, so callers cannot tell
  // it apart from malformed JSON.
  const http::BodyResult body = r.readBody(kMaxBodyBytes);
  if (!body.ok()) return std::nullopt;
  auto v = json::decodeBody(body.data);
  if (!v) return std::nullopt;
  // A JSON null body is accepted as {}, so it decodes like an empty object.
  if (v->is_null()) return json::Value::object();
  if (!v->is_object()) return std::nullopt;
  return v;
}

// Decodes the body object into T through detail::Codec, starting from a value-initialized T.
template <class T>
std::optional<T> decodeRecord(http::Request& r) {
  auto v = readObject(r);
  if (!v) return std::nullopt;
  T out{};
  // A true result from decode means failure here, so the record is discarded.
  if (detail::Codec::decode(*v, out, "")) return std::nullopt;
  return out;
}

// visit names each member once for the codec; display, audio, gpu and node_id pass to the new
// instance as given, while the handler requires app_id and name.
struct CreateInstanceRequest {
  std::string app_id, name, node_id, display, audio, gpu;
  template <class V>
  void visit(V& v) {
    v("app_id", app_id), v("name", name), v("node_id", node_id), v("display", display), v("audio", audio), v("gpu", gpu);
  }
};

struct LabelRequest {
  std::string label;
  template <class V>
  void visit(V& v) {
    v("label", label);
  }
};

// A negative value is accepted by the record and only bounded by the handler.
struct ShareHoursRequest {
  std::int64_t expiry_hours = 0;
  template <class V>
  void visit(V& v) {
    v("expiry_hours", expiry_hours);
  }
};

// Joins with commas and no spaces, e.g. {"a","b"} gives "a,b"; an empty list gives an empty text.
std::string joinPhases(const std::vector<std::string>& phases) {
  std::string out;
  for (const auto& p : phases) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

}  // namespace

void Handler::recordAudit(const http::Request& r, const std::string& action, const std::string& outcome,
                          std::string resourceType, std::string resourceID, std::string detail,
                          std::map<std::string, std::string> metadata) const {
  // With no audit recorder every call here is a no-op and handlers answer the same.
  if (!audit_) return;
  audit_->RecordFromRequest(r, action, outcome, std::move(resourceType), std::move(resourceID), std::move(detail),
                            std::move(metadata));
}

void Handler::answerChange(http::ResponseWriter& w, const http::Request& r, const platform::Error& err,
                           const std::string& verb, const std::string& id) const {
  // Shared ending of update and delete: the verb builds both the audit action and the message,
  // e.g. "delete" gives action desktop.instance.delete and message "instance deleted".
  const std::string action = "desktop.instance." + verb;
  if (err) {
    recordAudit(r, action, "failure", "desktop.instance", id, "failed to " + verb + " instance");
    // Failure is audited before the 500 so it is recorded whatever the client receives.
    return writeError(w, 500, "failed to " + verb + " instance");
  }
  const std::string done = "instance " + verb + "d";
  recordAudit(r, action, "success", "desktop.instance", id, done);
  json::Value body = json::Value::object();
  body["id"] = id;
  body["message"] = done;
  writeJSON(w, 200, body);
}

// Wraps an owned route so the workspace, the path ID and the instance's org are checked first; the
// handler then runs with the same request.
http::Handler Handler::requireInstanceOwnership(Route route) const {
  return [this, route](http::ResponseWriter& w, http::Request& r) {
    const auth::Workspace* ws = workspaceOr401(w, r);
    if (ws == nullptr) return;
    auto id = instanceIDOr400(w, r);
    if (!id) return;
    auto inst = store_.GetInstance(r.ctx, *id);
    if (!inst) return writeError(w, 500, "failed to get instance");
    // A missing instance and one owned by another workspace get the same 404, so callers cannot
    // tell them apart.
    if (!*inst || (*inst)->org_id != ws->id) return writeError(w, 404, "instance not found");
    (this->*route)(w, r);
  };
}

void Handler::RegisterRoutes(http::Router& api) const {
  // Adapts a pointer to a const member handler into an http handler bound to this, so the Handler
  // must outlive the router.
  auto bind = [this](Route route) {
    return [this, route](http::ResponseWriter& w, http::Request& r) { (this->*route)(w, r); };
  };
  // Routes that read a body get kMaxBodyBytes as their blockingRoute argument, the others 0; the
  // license notice, which touches no store, runs inline.
  const http::RouteSpec calls = http::blockingRoute(0);
  const http::RouteSpec callsWithBody = http::blockingRoute(kMaxBodyBytes);
  api.get("/desktop/apps", bind(&Handler::handleListApps), calls);
  api.get("/desktop/apps/{id}", bind(&Handler::handleGetApp), calls);
  api.get("/desktop/ode-license", bind(&Handler::handleODELicense), http::inlineRoute);
  api.get("/desktop/instances", bind(&Handler::handleListInstances), calls);
  api.post("/desktop/instances", bind(&Handler::handleCreateInstance), callsWithBody);
  // Every route with an instance ID in its path is registered through owned, which adds the
  // ownership check.
  auto owned = [this](Route route) { return requireInstanceOwnership(route); };
  api.get("/desktop/instances/{id}", owned(&Handler::handleGetInstance), calls);
  api.patch("/desktop/instances/{id}", owned(&Handler::handleUpdateInstance), callsWithBody);
  api.del("/desktop/instances/{id}", owned(&Handler::handleDeleteInstance), calls);
  api.post("/desktop/instances/{id}/toggle", owned(&Handler::handleToggleMode), calls);
  api.get("/desktop/instances/{id}/profile", owned(&Handler::handleGetProfile), calls);
  api.post("/desktop/instances/{id}/profile/backup", owned(&Handler::handleBackupProfile), callsWithBody);
  api.get("/desktop/instances/{id}/profile/snapshots", owned(&Handler::handleListSnapshots), calls);
  api.post("/desktop/instances/{id}/profile/restore/{snapshotId}", owned(&Handler::handleRestoreSnapshot), calls);
  api.get("/desktop/instances/{id}/profile-stats", owned(&Handler::handleProfileStats), calls);
  api.get("/desktop/instances/{id}/display", owned(&Handler::handleGetDisplay), calls);
  api.get("/desktop/instances/{id}/display/stats", owned(&Handler::handleDisplayStats), calls);
  api.post("/desktop/instances/{id}/display/share", owned(&Handler::handleShareDisplay), callsWithBody);
  api.get("/desktop/instances/{id}/screenshot", owned(&Handler::handleScreenshot), calls);
  api.get("/desktop/dedup-stats", bind(&Handler::handleDedupStats), calls);
  api.get("/desktop/team-catalogs", bind(&Handler::handleListTeamCatalogs), calls);
}

void Handler::handleListApps(http::ResponseWriter& w, http::Request& r) const {
  // Both query filters are passed to the store as read.
  auto apps = store_.ListApps(r.ctx, r.queryValue("category"), r.queryValue("search"));
  if (!apps) return writeError(w, 500, "failed to list apps");
  writeJSON(w, 200, toJson(*apps));
}

void Handler::handleGetApp(http::ResponseWriter& w, http::Request& r) const {
  const std::string_view id = r.pathValue("id");
  if (id.empty()) return writeError(w, 400, "app ID required");
  // Store lookups give a result that is false on failure and holds an empty value when nothing
  // matched: the first answers 500, the second 404.
  auto app = store_.GetApp(r.ctx, id);
  if (!app) return writeError(w, 500, "failed to get app");
  if (!*app) return writeError(w, 404, "app not found");
  writeJSON(w, 200, toJson(**app));
}

void Handler::handleODELicense(http::ResponseWriter& w, http::Request&) const {
  json::Value body = json::Value::object();
  // Static text, answered without reading the request.
  body["license_notice"] = kODELicenseNotice;
  writeJSON(w, 200, body);
}

void Handler::handleListInstances(http::ResponseWriter& w, http::Request& r) const {
  const auth::Workspace* ws = workspaceOr401(w, r);
  if (ws == nullptr) return;
  // Only instances of the caller's workspace are listed, filtered by the status query value.
  auto list = store_.ListInstances(r.ctx, ws->id, r.queryValue("status"));
  if (!list) return writeError(w, 500, "failed to list instances");
  writeJSON(w, 200, toJson(*list));
}

void Handler::handleCreateInstance(http::ResponseWriter& w, http::Request& r) const {
  const auth::Workspace* ws = workspaceOr401(w, r);
  if (ws == nullptr) return;
  auto req = decodeRecord<CreateInstanceRequest>(r);
  if (!req) return writeError(w, 400, "invalid request body");
  // Only app_id and name are required; the other fields may be empty.
  if (req->app_id.empty() || req->name.empty()) return writeError(w, 400, "app_id and name are required");
  // New instances always start pending in container mode, whatever the body holds.
  DesktopInstance inst{.org_id = ws->id,
                       .app_id = req->app_id,
                       .node_id = req->node_id,
                       .name = req->name,
                       .status = "pending",
                       .execution_mode = "container",
                       .display = req->display,
                       .audio = req->audio,
                       .gpu = req->gpu};
  auto created = store_.CreateInstance(r.ctx, inst);
  if (!created) {
    // No instance exists on failure, so the audit names no resource ID and carries the requested
    // app_id and name instead.
    recordAudit(r, "desktop.instance.create", "failure", "desktop.instance", "", "failed to create instance",
                {{"app_id", req->app_id}, {"name", req->name}});
    return writeError(w, 500, "failed to create instance");
  }
  recordAudit(r, "desktop.instance.create", "success", "desktop.instance", created->id, "instance created",
              {{"app_id", req->app_id}, {"name", req->name}, {"execution_mode", inst.execution_mode}});
  // 201 with the stored instance, whose id comes from the store.
  writeJSON(w, 201, toJson(*created));
}

void Handler::handleGetInstance(http::ResponseWriter& w, http::Request& r) const {
  const std::string id(r.pathValue("id"));
  // The ownership wrapper has already fetched this instance; this second lookup supplies the body.
  auto inst = store_.GetInstance(r.ctx, id);
  if (!inst) return writeError(w, 500, "failed to get instance");
  if (!*inst) return writeError(w, 404, "instance not found");
  writeJSON(w, 200, toJson(**inst));
}

void Handler::handleUpdateInstance(http::ResponseWriter& w, http::Request& r) const {
  const std::string id(r.pathValue("id"));
  auto req = decodeRecord<UpdateInstanceRequest>(r);
  if (!req) return writeError(w, 400, "invalid request body");
  // The store's error decides between 500 and 200 in answerChange.
  answerChange(w, r, store_.UpdateInstance(r.ctx, id, *req), "update", id);
}

void Handler::handleDeleteInstance(http::ResponseWriter& w, http::Request& r) const {
  const std::string id(r.pathValue("id"));
  answerChange(w, r, store_.DeleteInstance(r.ctx, id), "delete", id);
}

void Handler::handleToggleMode(http::ResponseWriter& w, http::Request& r) const {
  const std::string id(r.pathValue("id"));
  auto inst = store_.GetInstance(r.ctx, id);
  if (!inst) return writeError(w, 500, "failed to get instance");
  if (!*inst) return writeError(w, 404, "instance not found");
  // An empty mode counts as container, and any mode other than vm flips to vm, e.g. "" gives
  // container to vm, "vm" gives container.
  const std::string from = (*inst)->execution_mode.empty() ? "container" : (*inst)->execution_mode;
  const std::string to = from == "vm" ? "container" : "vm";
  // On error the outcome may still carry a result, whose phases then go into the failure audit.
  CommitOutcome out = store_.CommitMode(r.ctx, id, from, to);
  if (out.error) {
    std::map<std::string, std::string> meta{{"from_mode", from}, {"to_mode", to}};
    if (out.result) meta["phases"] = joinPhases(out.result->phases);
    recordAudit(r, "desktop.toggle_mode", "failure", "desktop.instance", id, "failed to commit execution mode",
                std::move(meta));
    return writeError(w, 500, "failed to commit execution mode");
  }
  const CommitModeResult& res = *out.result;
  recordAudit(r, "desktop.toggle_mode", "success", "desktop.instance", id, "execution mode committed",
              {{"from_mode", from},
               {"to_mode", to},
               {"snapshot_id", res.snapshot_id},
               {"phases", joinPhases(res.phases)},
               {"is_demo", res.is_demo ? "true" : "false"}});
  // The success audit also records the snapshot ID, phases and is_demo flag of the result.
  writeJSON(w, 200, toJson(res));
}

void Handler::handleGetProfile(http::ResponseWriter& w, http::Request& r) const {
  // Takes the path ID only, with no request context, and always answers 200.
  writeJSON(w, 200, toJson(store_.GetProfile(r.pathValue("id"))));
}

void Handler::handleProfileStats(http::ResponseWriter& w, http::Request& r) const {
  // Same answer as the profile route.
  writeJSON(w, 200, toJson(store_.GetProfile(r.pathValue("id"))));
}

void Handler::handleBackupProfile(http::ResponseWriter& w, http::Request& r) const {
  const std::string id(r.pathValue("id"));
  // A missing or unreadable body backs up under a generated label.
  const LabelRequest req = decodeRecord<LabelRequest>(r).value_or(LabelRequest{});
  auto row = store_.CreateSnapshot(r.ctx, id, {.label = req.label});
  if (!row) {
    recordAudit(r, "desktop.profile.backup", "failure", "desktop.profile", id, "failed to create profile backup",
                {{"label", req.label}});
    return writeError(w, 500, "failed to create profile backup");
  }
  // Success is audited against the new snapshot's ID, failure against the instance's profile, so
  // the two outcomes use different resource types.
  recordAudit(r, "desktop.profile.backup", "success", "desktop.profile_snapshot", row->id, "profile snapshot created",
              {{"instance_id", id}, {"label", req.label}});
  writeJSON(w, 201, toJson(*row));
}

void Handler::handleListSnapshots(http::ResponseWriter& w, http::Request& r) const {
  // The list is wrapped as the snapshots member of an object rather than sent bare.
  auto list = store_.ListSnapshots(r.ctx, r.pathValue("id"));
  if (!list) return writeError(w, 500, "failed to list snapshots");
  json::Value body = json::Value::object();
  body["snapshots"] = toJson(*list);
  writeJSON(w, 200, body);
}

void Handler::handleRestoreSnapshot(http::ResponseWriter& w, http::Request& r) const {
  const std::string id(r.pathValue("id"));
  const std::string snapshotID(r.pathValue("snapshotId"));
  // The wrapper checked the instance ID, but the snapshot ID is checked here.
  if (snapshotID.empty()) return writeError(w, 400, "snapshot ID required");
  auto res = store_.RestoreSnapshot(r.ctx, id, snapshotID);
  if (!res) {
    recordAudit(r, "desktop.profile.restore", "failure", "desktop.profile_snapshot", snapshotID,
                "failed to restore snapshot", {{"instance_id", id}});
    return writeError(w, 500, "failed to restore snapshot");
  }
  recordAudit(r, "desktop.profile.restore", "success", "desktop.profile_snapshot", snapshotID,
              "snapshot restore validated (host-agent restore not yet wired)", {{"instance_id", id}});
  writeJSON(w, 200, toJson(*res));
}

void Handler::handleGetDisplay(http::ResponseWriter& w, http::Request& r) const {
  auto info = store_.GetDisplayInfo(r.ctx, r.pathValue("id"));
  if (!info) return writeError(w, 500, "failed to get display info");
  writeJSON(w, 200, toJson(*info));
}

void Handler::handleDisplayStats(http::ResponseWriter& w, http::Request& r) const {
  writeJSON(w, 200, toJson(store_.GetDisplayStats(r.pathValue("id"))));
}

void Handler::handleShareDisplay(http::ResponseWriter& w, http::Request& r) const {
  const std::string id(r.pathValue("id"));
  auto req = decodeRecord<ShareHoursRequest>(r);
  if (!req) return writeError(w, 400, "invalid request body");
  // Zero or negative hours become 1 and anything over 24 is refused, e.g. 0 becomes 1, 24 is
  // accepted, 25 answers 400.
  if (req->expiry_hours <= 0) req->expiry_hours = 1;
  if (req->expiry_hours > 24) return writeError(w, 400, "expiry_hours must be at most 24");
  // Formatted once so both audit outcomes record the same text.
  const std::string hours = std::to_string(req->expiry_hours);
  auto share = store_.CreateShareLink(id, {.expiry_hours = req->expiry_hours});
  if (!share) {
    recordAudit(r, "desktop.display.share", "failure", "desktop.instance", id, "failed to create share link",
                {{"expiry_hours", hours}});
    return writeError(w, 500, "failed to create share link");
  }
  recordAudit(r, "desktop.display.share", "success", "desktop.instance", id, "display share link created",
              {{"expiry_hours", hours}, {"expires_at", share->expires_at}});
  // 201 with the share link, whose expires_at also went into the audit.
  writeJSON(w, 201, toJson(*share));
}

void Handler::handleScreenshot(http::ResponseWriter& w, http::Request& r) const {
  const std::string id(r.pathValue("id"));
  // The capture has no failure path here, so the screenshot is always audited as a success.
  const Store::Screenshot shot = store_.CaptureScreenshot(id);
  recordAudit(r, "desktop.screenshot", "success", "desktop.instance", id, "screenshot captured",
              {{"content_type", std::string(shot.contentType)},
               {"size_bytes", std::to_string(shot.bytes.size())},
               {"is_demo", shot.isDemo ? "true" : "false"}});
  w.header().set("X-Jorv-Is-Demo", shot.isDemo ? "true" : "false");
  // The body is the captured bytes under the store's content type, not JSON.
  w.header().set("Content-Type", shot.contentType);
  w.writeHeader(200);
  w.write(shot.bytes);
}

void Handler::handleDedupStats(http::ResponseWriter& w, http::Request& r) const {
  const auth::Workspace* ws = workspaceOr401(w, r);
  if (ws == nullptr) return;
  // Stats are scoped to the caller's workspace, not to one instance.
  writeJSON(w, 200, toJson(store_.GetDedupStats(ws->id)));
}

void Handler::handleListTeamCatalogs(http::ResponseWriter& w, http::Request& r) const {
  const auth::Workspace* ws = workspaceOr401(w, r);
  if (ws == nullptr) return;
  // Team catalogs are listed for the caller's workspace only.
  auto list = store_.ListTeamCatalogs(r.ctx, ws->id);
  if (!list) return writeError(w, 500, "failed to list team catalogs");
  writeJSON(w, 200, toJson(*list));
}

}  // namespace ostrel::desktop
