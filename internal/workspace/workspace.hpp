// The workspace store: per workspace ID a small descriptive record (name,
// owner, creation time) and the list of the last 100 manifests converted for
// it. Both live in JSON files in one directory, so they survive restarts; the
// records are also cached in memory. Without a directory everything is kept
// in memory and no manifest list exists.
//
// Files under the directory (two-space indented JSON, mode 0644, written
// atomically so a crash never leaves half a file):
//   <id>.json            one Info
//   <id>_manifests.json  list of ManifestRecord, oldest first, at most 100
//
// A workspace ID enters the file names, so an ID that is "." or "..", or
// holds "/", "\" or a NUL byte, is never joined to the directory: such a
// workspace is kept in memory only and its writes are refused. A file that
// exists but cannot be read or decoded is never overwritten; it stays as it
// is for the operator.
//
// All operations are safe from many threads and hand out copies. The writes
// of one workspace take turns; no lock is held across file I/O for more than
// one workspace, and a list is read without any lock (its file is replaced
// whole), so a slow disk write for one workspace never holds up another.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"

namespace ostrel::workspace {

using platform::Clock;
using platform::TimePoint;

inline constexpr std::size_t MaxManifestRecords = 100;

struct Info {
  std::string id{};
  std::string name{};
  std::string ownerId{};  // set by nothing here; a value read from a file stays
  TimePoint createdAt{};
};

// {"id","name"[,"owner_id"],"created_at"}: owner_id only when not empty.
platform::json::Value toJson(const Info& info);

// The body of the rename route; an empty name changes nothing.
struct Settings {
  std::string name{};
};

struct ManifestRecord {
  std::string id{};
  std::string sourceImage{};
  std::int64_t confidence = 0;
  TimePoint convertedAt{};
};

// {"id","source_image","confidence","converted_at"}.
platform::json::Value toJson(const ManifestRecord& rec);

// Whether `id` may be used in a file name (see above).
bool isSafeWorkspaceID(std::string_view id);

class Store {
 public:
  // A store over `dataDir` ("" = memory only) that reads the time from
  // `clock`. The directory is expected to exist (NewStore creates it). The
  // temporary files that a process killed in mid-write left there
  // (".<file>.json.tmp-XXXXXX") are removed; nothing else is touched.
  Store(std::filesystem::path dataDir, Clock clock);

  // The workspace's record, made (named `name`, created now) and written when
  // missing.
  Info Get(const std::string& id, const std::string& name);

  // Applies `settings` to the workspace's record (made with an empty name when
  // missing) and writes it. Fails, leaving the record unchanged, when the
  // record cannot be written or its file exists but cannot be read.
  platform::Result<Info> UpdateSettings(const std::string& id, const Settings& settings);

  // Appends `rec` to the workspace's list, keeping the newest 100. Refused
  // (and logged) when the list file exists but cannot be read or decoded, or
  // when the list cannot be written. Does nothing without a directory.
  platform::Error RecordManifest(const std::string& workspaceID, const ManifestRecord& rec);

  // The workspace's list, oldest first; empty without a directory or when
  // the file is missing or unreadable.
  std::vector<ManifestRecord> ListManifests(const std::string& workspaceID) const;

 private:
  enum class Found { record, missing, unreadable };
  class WorkspaceLock;
  // The cached record of `id`, when one is.
  std::optional<Info> cached(const std::string& id) const;
  void publish(const Info& info);
  // Cache, then file. Called with the workspace's lock held.
  Found find(const std::string& id, Info& out);
  platform::Error writeRecord(const Info& info) const;
  platform::Result<std::vector<ManifestRecord>> readList(const std::string& workspaceID) const;
  std::filesystem::path fileFor(const std::string& id, std::string_view suffix) const;

  std::filesystem::path dataDir_;
  Clock clock_;
  mutable std::shared_mutex cacheMu_;  // guards cache_ only, never held across I/O
  std::map<std::string, Info, std::less<>> cache_;
  // One lock per workspace with writes in progress, dropped by its last user.
  struct Turn {
    std::mutex mu;
    std::size_t users = 0;
  };
  std::mutex turnsMu_;  // guards turns_ only
  std::map<std::string, std::shared_ptr<Turn>, std::less<>> turns_;
};

// The process-wide store over `dataDir`: when it is not empty, the directory
// and its parents are created with mode 0755 (a failure there is ignored;
// later writes then fail).
std::unique_ptr<Store> NewStore(const std::string& dataDir);

}  // namespace ostrel::workspace
