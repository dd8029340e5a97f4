// The desktop records: the rows of the four hosted-database tables, the
// arguments of the store's operations and the answers the desktop routes
// send as they are. Members are listed in wire order (platform/record); a row
// decodes with unknown keys ignored and missing or null keys left at zero.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <string>
#include <vector>

#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "platform/record/record.hpp"

namespace ostrel::desktop {

using platform::record::kOmitEmpty;

// Table desktop_apps (read only).
struct DesktopApp {
  std::string id{}, name{}, slug{}, category{}, description{}, icon_url{}, version{}, image_ref{}, blob_digest{};
  std::int64_t size_bytes = 0, min_cpu = 0, min_memory_mb = 0;
  bool gpu_required = false;
  std::vector<std::string> tags{};
  std::string maintainer{}, license{};
  bool featured = false;
  std::string published_at{}, created_at{}, updated_at{};

  template <class V>
  void visit(V& v) {
    v("id", id), v("name", name), v("slug", slug), v("category", category), v("description", description);
    v("icon_url", icon_url), v("version", version), v("image_ref", image_ref), v("blob_digest", blob_digest);
    v("size_bytes", size_bytes), v("min_cpu", min_cpu), v("min_memory_mb", min_memory_mb);
    v("gpu_required", gpu_required), v("tags", tags), v("maintainer", maintainer), v("license", license);
    v("featured", featured), v("published_at", published_at), v("created_at", created_at);
    v("updated_at", updated_at);
  }
};

// Table desktop_instances. The database assigns id, created_at and
// updated_at: an insert leaves them out while they are empty.
struct DesktopInstance {
  std::string id{}, org_id{}, app_id{}, node_id{}, name{};
  std::string status{};          // "pending", "stopped", "running", or any text a client set
  std::string execution_mode{};  // "container" or "vm"
  std::string display{};         // display protocol; empty means "vnc"
  std::string audio{}, gpu{}, ip_address{};
  std::int64_t port = 0;  // 0 or less: the display manager's port
  std::string error_message{}, created_at{}, updated_at{}, last_active_at{};

  template <class V>
  void visit(V& v) {
    v("id", id, kOmitEmpty), v("org_id", org_id), v("app_id", app_id), v("node_id", node_id), v("name", name);
    v("status", status), v("execution_mode", execution_mode), v("display", display), v("audio", audio);
    v("gpu", gpu), v("ip_address", ip_address), v("port", port), v("error_message", error_message, kOmitEmpty);
    v("created_at", created_at, kOmitEmpty), v("updated_at", updated_at, kOmitEmpty);
    v("last_active_at", last_active_at, kOmitEmpty);
  }
};

// Table desktop_profile_snapshots.
struct ProfileSnapshot {
  std::string id{}, instance_id{}, label{};
  std::int64_t size_bytes = 0;
  std::string suit_hash{};
  bool is_demo = false;
  std::string created_at{};

  template <class V>
  void visit(V& v) {
    v("id", id), v("instance_id", instance_id), v("label", label), v("size_bytes", size_bytes);
    v("suit_hash", suit_hash, kOmitEmpty), v("is_demo", is_demo, kOmitEmpty), v("created_at", created_at);
  }
};

// Table team_catalogs (read only).
struct TeamCatalog {
  std::string id{}, org_id{}, name{}, description{};
  std::vector<std::string> app_ids{};
  std::string created_by{}, created_at{}, updated_at{};

  template <class V>
  void visit(V& v) {
    v("id", id), v("org_id", org_id), v("name", name), v("description", description), v("app_ids", app_ids);
    v("created_by", created_by), v("created_at", created_at), v("updated_at", updated_at);
  }
};

struct UpdateInstanceRequest {
  std::string status{}, execution_mode{};

  template <class V>
  void visit(V& v) {
    v("status", status, kOmitEmpty), v("execution_mode", execution_mode, kOmitEmpty);
  }
};

// Only `label` travels as JSON; the toggle pipeline alone sets the suit.
struct CreateSnapshotRequest {
  std::string label{};
  std::string suitHash{};
  std::int64_t sizeBytes = 0;
};

struct ShareRequest {
  std::int64_t expiry_hours = 0;
};

struct ProfileSegment {
  std::string label{};
  std::int64_t bytes = 0;

  template <class V>
  void visit(V& v) {
    v("label", label), v("bytes", bytes);
  }
};

struct ProfileInfo {
  std::string instance_id{}, path{};
  std::int64_t size_bytes = 0;
  std::vector<ProfileSegment> segments{};
  bool is_demo = false;

  template <class V>
  void visit(V& v) {
    v("instance_id", instance_id), v("path", path), v("size_bytes", size_bytes);
    v("segments", segments, kOmitEmpty), v("is_demo", is_demo);
  }
};

struct SnapshotRestoreResult {
  std::string instance_id{}, snapshot_id{};
  bool restored = false, is_demo = false;

  template <class V>
  void visit(V& v) {
    v("instance_id", instance_id), v("snapshot_id", snapshot_id), v("restored", restored), v("is_demo", is_demo);
  }
};

// The display of an instance: the display manager's record with the protocol added.
struct DisplayInfo {
  bool enabled = false;
  std::string protocol{};
  std::int64_t port = 0;
  std::string url{}, resolution{}, status{};
  std::int64_t viewers = 0;

  template <class V>
  void visit(V& v) {
    v("enabled", enabled), v("protocol", protocol), v("port", port), v("url", url);
    v("resolution", resolution), v("status", status), v("viewers", viewers);
  }
};

struct DisplayStats {
  double latency_ms = 0;
  std::int64_t fps = 0, bandwidth_kbps = 0;
  std::string connected_since{};
  std::int64_t active_sessions = 0;
  bool ode_available = false, is_demo = false;

  template <class V>
  void visit(V& v) {
    v("latency_ms", latency_ms), v("fps", fps), v("bandwidth_kbps", bandwidth_kbps);
    v("connected_since", connected_since), v("active_sessions", active_sessions);
    v("ode_available", ode_available), v("is_demo", is_demo);
  }
};

struct ShareResponse {
  std::string share_token{}, expires_at{}, url{};

  template <class V>
  void visit(V& v) {
    v("share_token", share_token), v("expires_at", expires_at), v("url", url);
  }
};

struct DedupStats {
  std::int64_t total_apps = 0, total_instances = 0, unique_blobs = 0;
  std::int64_t total_logical_bytes = 0, actual_stored_bytes = 0;
  double savings_percent = 0;
  bool is_demo = false;

  template <class V>
  void visit(V& v) {
    v("total_apps", total_apps), v("total_instances", total_instances), v("unique_blobs", unique_blobs);
    v("total_logical_bytes", total_logical_bytes), v("actual_stored_bytes", actual_stored_bytes);
    v("savings_percent", savings_percent), v("is_demo", is_demo);
  }
};

// The toggle pipeline's result.
struct CommitModeResult {
  std::string instance_id{}, from_mode{}, to_mode{};
  std::string snapshot_id{};          // left out when empty
  std::vector<std::string> phases{};  // "preflight:ok", ..., "[]" when none was reached
  bool committed = false, live_migration = false, is_demo = true;
  std::string suit_hash{};               // left out when empty
  std::int64_t agent_duration_ms = 0;  // left out when 0

  template <class V>
  void visit(V& v) {
    v("instance_id", instance_id), v("from_mode", from_mode), v("to_mode", to_mode);
    v("snapshot_id", snapshot_id, kOmitEmpty), v("phases", phases), v("committed", committed);
    v("live_migration", live_migration), v("is_demo", is_demo), v("suit_hash", suit_hash, kOmitEmpty);
    v("agent_duration_ms", agent_duration_ms, kOmitEmpty);
  }
};

namespace detail {

// JSON rules of the desktop records: lists are "[]" when empty, a member of
// the wrong type is an error naming its path.
struct Rules {
  static constexpr bool kEmptyListIsNull = false;
  template <class T>
  static bool isEmptyLeaf(const T& v) {
    return v == T{};
  }
  template <class T>
  static platform::json::Value encodeLeaf(const T& v) {
    return platform::json::Value(v);
  }
  template <class T>
  static platform::Error decodeLeaf(const platform::json::Value& in, T& out, const std::string& path) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!in.is_string()) return want(path, "a text");
      out = in.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!in.is_boolean()) return want(path, "a boolean");
      out = in.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
      if (!in.is_number()) return want(path, "a number");
      out = in.get<double>();
    } else {
      static_assert(std::is_same_v<T, std::int64_t>);
      if (!in.is_number_integer() || (in.is_number_unsigned() && in.get<std::uint64_t>() > INT64_MAX)) {
        return want(path, "an integer");
      }
      out = in.get<std::int64_t>();
    }
    return {};
  }
  static platform::Error typeError(const platform::json::Value&, const std::string& path, platform::record::Shape s) {
    return want(path, s == platform::record::Shape::object ? "an object" : "a list");
  }
  static std::string elementPath(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }
  static std::string entryPath(const std::string& path, const std::string& key) { return path + "." + key; }
  static platform::Error want(const std::string& path, std::string_view what) {
    return platform::Error((path.empty() ? std::string("value") : path) + ": want " + std::string(what));
  }
};

using Codec = platform::record::Codec<Rules>;

}  // namespace detail

// The JSON of a record or a list of records (lists never null).
template <class T>
platform::json::Value toJson(const T& value) {
  return detail::Codec::encode(value);
}

// Decodes a JSON array of rows (null: none). Errors name the member: "[0].tags: want a list".
template <class Row>
platform::Result<std::vector<Row>> decodeRows(std::string_view body) {
  std::string err{};
  auto v = platform::json::decodeBody(body, &err);
  if (!v) return platform::Error(err.empty() ? "invalid JSON" : err);
  std::vector<Row> rows;
  if (platform::Error e = detail::Codec::decode(*v, rows, "")) return e;
  return rows;  // null reads as no rows
}

}  // namespace ostrel::desktop
