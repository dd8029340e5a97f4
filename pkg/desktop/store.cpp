/*
 * Implements the desktop store's table calls, demonstration answers and display pass-throughs.
 * Each table operation builds a Call (error labels, method, escaped path and query, role, body,
 * expected status). It runs through rows or firstRow, which use send for the HTTP exchange and
 * decodeRows for the JSON array. Writes encode a JSON object, strip the encoder's trailing line
 * break and, for inserts, ask for the created row back. The profile, display statistics, dedup
 * statistics and screenshot answers are fixed and marked as demonstration data. Display
 * information and share links go through the store's own display manager.
 */
#include "pkg/desktop/store.hpp"

#include <ctime>

#include "platform/timefmt/timefmt.hpp"

namespace ostrel::desktop {

namespace json = platform::json;
using platform::Error;
using platform::Result;
using namespace std::chrono_literals;

namespace {

// Error replies are cut to this many bytes, both by the client and when send quotes the body in
// its message.
constexpr std::size_t kMaxErrorBody = 1024;
// 32 << 20 is 33554432 bytes, the largest successful reply the client accepts.
constexpr std::size_t kMaxReplyBody = 32u << 20;

// The demonstration screenshot: a 1x1 RGBA PNG, one three-quarter-opaque blue pixel.
constexpr unsigned char kScreenshot[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x90, 0x9b, 0xf0, 0xff, 0x00, 0x00, 0x04, 0xeb, 0x02, 0x6e,
    0x8b, 0x62, 0x40, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The store's display manager stamps shares with the store's clock.
display::ManagerOptions withClock(display::ManagerOptions options, platform::Clock clock) {
  // The clock is taken from StoreOptions, so any clock set inside options.display is overwritten.
  options.clock = std::move(clock);
  return options;
}

// Copies at most n bytes. A shorter view is copied whole, because substr clamps the count.
std::string sliceOf(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

}  // namespace

// Works byte by byte on unsigned char, so bytes at or above 0x80 get two hex digits and each byte
// of a multi-byte character is escaped on its own.
std::string escapeQuery(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A blank becomes "+" rather than "%20". For example, "a b/c" escapes to "a+b%2Fc".
      out += '+';
    } else {
      out += '%';
      // The high nibble comes first: for '/' (0x2F), 0x2F >> 4 is 2 and 0x2F & 15 is 15, which
      // gives "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string labelStamp(platform::TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Converts to UTC, so labels do not depend on the host's time zone.
  gmtime_r(&secs, &tm);
  char buf[32];
  // The format yields 15 characters, well within the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// client_ and display_ read options_ after it has been moved in. This depends on options_ being
// declared before them in the class.
Store::Store(StoreOptions options)
    : options_(std::move(options)),
      client_({.timeout = options_.timeout, .maxBody = kMaxReplyBody, .maxErrorBody = kMaxErrorBody}),
      display_(withClock(options_.display, options_.clock)) {}

Result<std::string> Store::send(const platform::Context& ctx, const Call& call) const {
  platform::httpclient::Request req{.method = call.method, .url = options_.supabaseURL + call.pathAndQuery};
  req.headers.set("apikey", options_.anonKey);
  // The apikey header always carries the anonymous key. Only the bearer token switches to the
  // service key for Role::write.
  req.headers.set("Authorization", "Bearer " + (call.role == Role::write ? options_.serviceKey : options_.anonKey));
  req.headers.set("Accept", "application/json");
  if (!call.body.empty()) req.headers.set("Content-Type", "application/json");
  // Asks the database to return the inserted row, which CreateInstance and CreateSnapshot decode
  // as a one-element array.
  if (call.insert) req.headers.set("Prefer", "return=representation");
  req.body = call.body;
  auto reply = client_.send(ctx, req);
  // Only transport failures get the call's "failed" label. A bad status gets the fixed "desktop:
  // supabase" message below.
  if (!reply) return Error::wrap(call.failed, reply.error());
  // When success is 0, any status below 300 passes, for example 200 or 204. Otherwise the status
  // must match exactly, so an insert expecting 201 fails on a 200.
  const bool ok = call.success == 0 ? reply->status < 300 : reply->status == call.success;
  if (!ok) {
    return Error("desktop: supabase " + std::to_string(reply->status) + ": " + sliceOf(reply->body, kMaxErrorBody));
  }
  return std::move(reply->body);
}

template <class Row>
Result<std::vector<Row>> Store::rows(const platform::Context& ctx, const Call& call) const {
  auto body = send(ctx, call);
  if (!body) return body.error();
  auto decoded = decodeRows<Row>(*body);
  // send errors return unchanged. Only a decoding failure is wrapped with the call's "decode"
  // label.
  if (!decoded) return Error::wrap(call.decode, decoded.error());
  return decoded;
}

Result<std::vector<DesktopApp>> Store::ListApps(const platform::Context& ctx, std::string_view category,
                                                std::string_view search) const {
  std::string q = "/rest/v1/desktop_apps?order=name.asc";
  if (!category.empty()) q += "&category=eq." + escapeQuery(category);
  // The escaped search is put between "*" wildcards for a case-insensitive ilike match anywhere in
  // the name.
  if (!search.empty()) q += "&name=ilike.*" + escapeQuery(search) + "*";
  return rows<DesktopApp>(ctx, {"desktop: list apps", "desktop: decode apps", "GET", std::move(q)});
}

template <class Row>
Result<std::optional<Row>> Store::firstRow(const platform::Context& ctx, const Call& call) const {
  auto list = rows<Row>(ctx, call);
  if (!list) return list.error();
  // An empty array means no such row. It is returned as an empty optional, not as an error.
  if (list->empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(list->front()));
}

Result<std::optional<DesktopApp>> Store::GetApp(const platform::Context& ctx, std::string_view id) const {
  return firstRow<DesktopApp>(ctx, {"desktop: get app", "desktop: decode app", "GET",
                                    "/rest/v1/desktop_apps?id=eq." + escapeQuery(id) + "&limit=1"});
}

Result<std::vector<DesktopInstance>> Store::ListInstances(const platform::Context& ctx, std::string_view orgID,
                                                          std::string_view status) const {
  std::string q = "/rest/v1/desktop_instances?org_id=eq." + escapeQuery(orgID) + "&order=created_at.desc";
  if (!status.empty()) q += "&status=eq." + escapeQuery(status);
  return rows<DesktopInstance>(ctx, {"desktop: list instances", "desktop: decode instances", "GET", std::move(q)});
}

Result<std::optional<DesktopInstance>> Store::GetInstance(const platform::Context& ctx, std::string_view id) const {
  return firstRow<DesktopInstance>(ctx, {"desktop: get instance", "desktop: decode instance", "GET",
                                         "/rest/v1/desktop_instances?id=eq." + escapeQuery(id) + "&limit=1"});
}

Result<DesktopInstance> Store::CreateInstance(const platform::Context& ctx, const DesktopInstance& inst) const {
  Call call{"desktop: create instance", "desktop: decode created instance", "POST", "/rest/v1/desktop_instances",
            Role::write, json::encode(toJson(inst)), true, 201};
  // With the trailing line break removed, the body is the bare JSON object.
  call.body.pop_back();  // the encoder's line break
  auto list = rows<DesktopInstance>(ctx, call);
  if (!list) return list.error();
  // A 201 reply holding an empty array still fails here instead of returning a blank instance.
  if (list->empty()) return Error("desktop: no instance returned after insert");
  return std::move(list->front());
}

Error Store::UpdateInstance(const platform::Context& ctx, std::string_view id, const UpdateInstanceRequest& req) const {
  json::Value body = json::Value::object();
  // Only non-empty fields are sent, so an empty request patches with "{}".
  if (!req.execution_mode.empty()) body["execution_mode"] = req.execution_mode;
  if (!req.status.empty()) body["status"] = req.status;
  std::string text = json::encode(body);
  text.pop_back();
  // success 0 accepts any 2xx reply, and the decode label is empty because no reply body is read.
  auto r = send(ctx, {"desktop: update instance", "", "PATCH", "/rest/v1/desktop_instances?id=eq." + escapeQuery(id),
                      Role::write, std::move(text), false, 0});
  return r ? Error() : r.error();
}

Error Store::DeleteInstance(const platform::Context& ctx, std::string_view id) const {
  auto r = send(ctx, {"desktop: delete instance", "", "DELETE", "/rest/v1/desktop_instances?id=eq." + escapeQuery(id),
                      Role::write, "", false, 0});
  return r ? Error() : r.error();
}

Result<ProfileSnapshot> Store::CreateSnapshot(const platform::Context& ctx, std::string_view instanceID,
                                              const CreateSnapshotRequest& req) const {
  json::Value body = json::Value::object();
  body["instance_id"] = instanceID;
  // An empty label becomes "backup-" followed by the labelStamp of the store's clock.
  body["label"] = req.label.empty() ? "backup-" + labelStamp(options_.clock()) : req.label;
  // A snapshot counts as real only when the toggle pipeline supplied a suit hash. Without one, the
  // row records the demonstration size and is_demo true.
  const bool real = !req.suitHash.empty();
  if (real) body["suit_hash"] = req.suitHash;
  body["size_bytes"] = real ? req.sizeBytes : kDemoProfileBytes;
  body["is_demo"] = !real;
  std::string text = json::encode(body);
  text.pop_back();
  auto list = rows<ProfileSnapshot>(ctx, {"desktop: create snapshot", "desktop: decode created snapshot", "POST",
                                          "/rest/v1/desktop_profile_snapshots", Role::write, std::move(text), true, 201});
  if (!list) return list.error();
  if (list->empty()) return Error("desktop: no snapshot returned after insert");
  return std::move(list->front());
}

Result<std::vector<ProfileSnapshot>> Store::ListSnapshots(const platform::Context& ctx,
                                                          std::string_view instanceID) const {
  return rows<ProfileSnapshot>(ctx, {"desktop: list snapshots", "desktop: decode snapshots", "GET",
                                     "/rest/v1/desktop_profile_snapshots?instance_id=eq." + escapeQuery(instanceID) +
                                         "&order=created_at.desc"});
}

Result<SnapshotRestoreResult> Store::RestoreSnapshot(const platform::Context& ctx, std::string_view instanceID,
                                                     std::string_view snapshotID) const {
  // Filtering on both the snapshot id and the instance id means a snapshot belonging to another
  // instance reads as not found.
  auto list = rows<ProfileSnapshot>(ctx, {"desktop: verify snapshot", "desktop: decode snapshot", "GET",
                                          "/rest/v1/desktop_profile_snapshots?id=eq." + escapeQuery(snapshotID) +
                                              "&instance_id=eq." + escapeQuery(instanceID) + "&limit=1"});
  if (!list) return list.error();
  if (list->empty()) {
    return Error("desktop: snapshot " + std::string(snapshotID) + " not found for instance " + std::string(instanceID));
  }
  // The result sets restored to false and is_demo to true.
  return SnapshotRestoreResult{std::string(instanceID), std::string(snapshotID), false, true};
}

Result<std::vector<TeamCatalog>> Store::ListTeamCatalogs(const platform::Context& ctx, std::string_view orgID) const {
  return rows<TeamCatalog>(ctx, {"desktop: list team catalogs", "desktop: decode team catalogs", "GET",
                                 "/rest/v1/team_catalogs?org_id=eq." + escapeQuery(orgID) + "&order=name.asc"});
}

ProfileInfo Store::GetProfile(std::string_view instanceID) const {
  // The three segments add up to the total: 4194304 + 134217728 + 130023424 = 268435456 =
  // kDemoProfileBytes.
  return {std::string(instanceID),
          "/var/lib/jorvainer/profiles/" + std::string(instanceID),
          kDemoProfileBytes,
          {{"config", 4194304}, {"cache", 134217728}, {"data", 130023424}},
          true};
}

Result<DisplayInfo> Store::GetDisplayInfo(const platform::Context& ctx, std::string_view instanceID) const {
  auto inst = GetInstance(ctx, instanceID);
  // Only a failed lookup returns an error. A missing instance still gets the probed display with
  // protocol "vnc".
  if (!inst) return inst.error();
  const display::DisplayInfo probed = display_.GetDisplayInfo(instanceID);
  DisplayInfo info{.enabled = probed.enabled,
                   .protocol = "vnc",
                   .port = probed.port,
                   .url = options_.display.frontendURL + "/display/" + std::string(instanceID),
                   .resolution = probed.resolution,
                   .status = probed.status,
                   .viewers = probed.viewers};
  // Values stored on the instance row take priority over the manager's: a non-empty display
  // replaces "vnc", and a positive port replaces the probed one.
  if (*inst && !(*inst)->display.empty()) info.protocol = (*inst)->display;
  if (*inst && (*inst)->port > 0) info.port = (*inst)->port;
  return info;
}

DisplayStats Store::GetDisplayStats(std::string_view) const {
  return {.latency_ms = 12.5,
          .fps = 60,
          .bandwidth_kbps = 4800,
          .connected_since = platform::timefmt::formatRFC3339(options_.clock() - 30min),
          .active_sessions = 1,
          .ode_available = false,
          .is_demo = true};
}

Result<ShareResponse> Store::CreateShareLink(std::string_view instanceID, ShareRequest req) {
  // The expiry is kept between 1 and 24 hours. For example, 0 gives "1h" and 48 gives "24h".
  const std::int64_t hours = std::clamp<std::int64_t>(req.expiry_hours, 1, 24);
  // The method is not const because creating a share goes through the store's own display manager.
  auto share = display_.CreateShare(instanceID, {.expiresIn = std::to_string(hours) + "h", .allowControl = false});
  if (!share) return Error::wrap("desktop: create share link", share.error());
  return ShareResponse{share->token, platform::timefmt::formatRFC3339(share->expiresAt), share->url};
}

// Every count is zero and only is_demo is set.
DedupStats Store::GetDedupStats(std::string_view) const { return {.is_demo = true}; }

Store::Screenshot Store::CaptureScreenshot(std::string_view) const {
  // The view points at static storage, so it stays valid after the call returns.
  return {{reinterpret_cast<const char*>(kScreenshot), sizeof kScreenshot}, "image/png", true};
}

}  // namespace ostrel::desktop
