/*
 * Keeps one JSON record per workspace, plus a bounded list of recent manifest conversions per
 * workspace, as files in a data directory, and caches the records in memory. Reads check the cache
 * first, then the file, and publish each decoded record to the cache. A file that exists but fails
 * to read or decode is logged and left untouched. Writers for one workspace id take turns through
 * WorkspaceLock while other ids proceed. An empty data directory makes the store memory-only:
 * record lookups never touch disk, writes do nothing and manifest lists stay empty.
 */
#include "internal/workspace/workspace.hpp"

#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>

#include "platform/statefile/state_file.hpp"
#include "platform/log/log.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::workspace {

namespace json = platform::json;
using platform::Error;
using platform::Result;
using platform::statefile::readStateFile;
using platform::statefile::writeStateFile;

namespace {

constexpr std::string_view kRecordSuffix = ".json";
constexpr std::string_view kListSuffix = "_manifests.json";
constexpr mode_t kFileMode = 0644;
// Far above what 100 records or one Info take; a larger file is not ours.
constexpr std::size_t kMaxFileSize = 4 << 20;

// Reads an RFC 3339 member; an absent member leaves `out` as it is.
bool readTime(json::ObjectReader& r, std::string_view key, TimePoint& out) {
  std::string text;
  if (!r.text(key, text)) return false;
  // An empty string is treated like an absent member and keeps out's value. Text that does not
  // parse as RFC 3339 fails the whole record.
  if (text.empty()) return true;
  auto t = platform::timefmt::parseRFC3339(text);
  if (!t) return false;
  out = *t;
  return true;
}

Result<Info> decodeInfo(std::string_view data) {
  auto v = json::decodeBody(data);
  if (!v || !v->is_object()) return Error("not a JSON object");
  Info info;
  json::ObjectReader r(*v);
  // A wrong member or a bad time rejects the record as a whole, without saying which member
  // failed.
  if (!r.text("id", info.id) || !r.text("name", info.name) || !r.text("owner_id", info.ownerId) ||
      !readTime(r, "created_at", info.createdAt)) {
    return Error("invalid workspace record");
  }
  return info;
}

Result<std::vector<ManifestRecord>> decodeList(std::string_view data) {
  auto v = json::decodeBody(data);
  // A JSON null decodes as an empty list. One bad item rejects the whole list instead of being
  // skipped.
  if (!v || !(v->is_array() || v->is_null())) return Error("not a JSON list");
  std::vector<ManifestRecord> list;
  if (v->is_null()) return list;
  list.reserve(v->size());
  for (const json::Value& item : *v) {
    if (!item.is_object()) return Error("invalid manifest record");
    ManifestRecord rec;
    json::ObjectReader r(item);
    if (!r.text("id", rec.id) || !r.text("source_image", rec.sourceImage) ||
        !r.integer("confidence", rec.confidence) || !readTime(r, "converted_at", rec.convertedAt)) {
      return Error("invalid manifest record");
    }
    list.push_back(std::move(rec));
  }
  return list;
}

}  // namespace

json::Value toJson(const Info& info) {
  json::Value v = json::Value::object();
  v["id"] = info.id;
  v["name"] = info.name;
  if (!info.ownerId.empty()) v["owner_id"] = info.ownerId;
  v["created_at"] = platform::timefmt::formatRFC3339Nano(info.createdAt);
  return v;
}

json::Value toJson(const ManifestRecord& rec) {
  json::Value v = json::Value::object();
  v["id"] = rec.id;
  v["source_image"] = rec.sourceImage;
  v["confidence"] = rec.confidence;
  v["converted_at"] = platform::timefmt::formatRFC3339Nano(rec.convertedAt);
  return v;
}

bool isSafeWorkspaceID(std::string_view id) {
  // The explicit length 3 keeps the NUL in the set; a view built from the literal alone would stop
  // before it. Rejecting both slashes and the dot names keeps each file name a single component of
  // the data directory.
  return id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Store::Store(std::filesystem::path dataDir, Clock clock) : dataDir_(std::move(dataDir)), clock_(std::move(clock)) {
  // A memory-only store has nothing on disk to tidy. Otherwise, leftover temporaries that match
  // record files are removed and each one is logged.
  if (dataDir_.empty()) return;
  for (const auto& path : platform::statefile::removeLeftoverTemporaries(dataDir_, kRecordSuffix))
    platform::log::printf("workspace: removed leftover temporary file {}", path.string());
}

std::filesystem::path Store::fileFor(const std::string& id, std::string_view suffix) const {
  return (dataDir_ / (id + std::string(suffix))).lexically_normal();
}

// Holds the turn of one workspace: its record and list change one writer at
// a time, while other workspaces go on.
class Store::WorkspaceLock {
 public:
  // The table mutex only guards finding or creating the id's Turn and counting this user. The
  // turn's own mutex is taken after the table mutex is released, so waiting on one workspace never
  // holds up the table.
  WorkspaceLock(Store& store, const std::string& id) : store_(store) {
    {
      std::lock_guard table(store_.turnsMu_);
      auto& slot = store_.turns_[id];
      if (!slot) slot = std::make_shared<Turn>();
      ++slot->users;
      turn_ = slot;
      id_ = id;
    }
    turn_->mu.lock();
  }
  ~WorkspaceLock() {
    turn_->mu.unlock();
    std::lock_guard table(store_.turnsMu_);
    // The turn is unlocked before its count is decremented, and the entry is erased only when
    // users reaches zero. A thread still waiting therefore shares the same Turn, which its
    // shared_ptr keeps alive.
    if (--turn_->users == 0) store_.turns_.erase(id_);
  }
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;

 private:
  Store& store_;
  std::shared_ptr<Turn> turn_;
  std::string id_;
};

std::optional<Info> Store::cached(const std::string& id) const {
  // The shared lock lets concurrent lookups proceed together. A copy is returned, so later
  // publishes do not change what the caller holds.
  std::shared_lock lock(cacheMu_);
  if (auto it = cache_.find(id); it != cache_.end()) return it->second;
  return std::nullopt;
}

void Store::publish(const Info& info) {
  std::unique_lock lock(cacheMu_);
  cache_[info.id] = info;
}

Store::Found Store::find(const std::string& id, Info& out) {
  if (auto hit = cached(id)) {
    out = std::move(*hit);
    return Found::record;
  }
  if (dataDir_.empty() || !isSafeWorkspaceID(id)) return Found::missing;
  const auto path = fileFor(id, kRecordSuffix);
  auto content = readStateFile(path, kMaxFileSize);
  // Only a file that does not exist counts as missing. A failed read and a failed decode both end
  // as unreadable below.
  if (content && !content->exists) return Found::missing;
  Result<Info> info = content ? decodeInfo(content->data) : Result<Info>(content.error());
  if (!info) {
    platform::log::printf("WARN: workspace: record file {} left as it is: {}", path.string(), info.error().message());
    return Found::unreadable;
  }
  out = std::move(*info);
  // Only a decoded record enters the cache, so later lookups skip the file.
  publish(out);
  return Found::record;
}

Error Store::writeRecord(const Info& info) const {
  if (dataDir_.empty()) return {};
  if (!isSafeWorkspaceID(info.id)) return Error("workspace id not usable as a file name");
  return writeStateFile(fileFor(info.id, kRecordSuffix), json::encodeIndentedFile(toJson(info)), kFileMode);
}

Info Store::Get(const std::string& id, const std::string& name) {
  // This fast path takes no turn. find checks the cache again under the turn, so when two calls
  // race on a new id, the second sees the record the first published and both return it.
  if (auto hit = cached(id)) return std::move(*hit);
  WorkspaceLock turn(*this, id);
  Info info;
  const Found found = find(id, info);
  if (found == Found::record) return info;
  info = Info{.id = id, .name = name, .createdAt = clock_()};
  // A record file that exists but cannot be read is kept for the operator:
  // the new record then lives for this request only.
  if (found == Found::unreadable) return info;
  publish(info);
  // A failed write only costs persistence; the record still serves.
  (void)writeRecord(info);
  return info;
}

Result<Info> Store::UpdateSettings(const std::string& id, const Settings& settings) {
  WorkspaceLock turn(*this, id);
  Info info;
  switch (find(id, info)) {
    case Found::record:
      break;
    case Found::missing:
      // A new record starts with an empty name, which only the settings can fill.
      info = Info{.id = id, .createdAt = clock_()};
      break;
    case Found::unreadable:
      return Error("workspace record file cannot be read");
  }
  // An empty name in the settings keeps the current name.
  if (!settings.name.empty()) info.name = settings.name;
  // The file is written before publishing, so the cache never takes a change the file refused. In
  // memory-only mode writeRecord reports success, so the change is only cached.
  if (Error e = writeRecord(info)) return e;
  publish(info);
  return info;
}

// A missing list file reads as an empty list. Read and decode errors go to the caller.
Result<std::vector<ManifestRecord>> Store::readList(const std::string& workspaceID) const {
  if (!isSafeWorkspaceID(workspaceID)) return Error("workspace id not usable as a file name");
  auto content = readStateFile(fileFor(workspaceID, kListSuffix), kMaxFileSize);
  if (!content) return content.error();
  if (!content->exists) return std::vector<ManifestRecord>{};
  return decodeList(content->data);
}

Error Store::RecordManifest(const std::string& workspaceID, const ManifestRecord& rec) {
  if (dataDir_.empty()) return {};
  WorkspaceLock turn(*this, workspaceID);
  auto list = readList(workspaceID);
  Error err;
  if (list) {
    list->push_back(rec);
    // Keeps only the newest MaxManifestRecords. When the list is at the limit, the push adds one
    // too many and the erase drops the first, oldest entry.
    if (list->size() > MaxManifestRecords) list->erase(list->begin(), list->end() - MaxManifestRecords);
    json::Value v = json::Value::array();
    for (const ManifestRecord& m : *list) v.push_back(toJson(m));
    err = writeStateFile(fileFor(workspaceID, kListSuffix), json::encodeIndentedFile(v), kFileMode);
  } else {
    // A list that could not be read is not overwritten, so the new record is dropped and the read
    // error is reported.
    err = list.error();
  }
  if (err) {
    // The error names the manifest and the workspace, is logged here and is also returned.
    err = Error::wrap("record manifest " + rec.id + " for workspace " + workspaceID, err);
    platform::log::printf("WARN: workspace: {}", err.message());
  }
  return err;
}

std::vector<ManifestRecord> Store::ListManifests(const std::string& workspaceID) const {
  if (dataDir_.empty()) return {};
  // The file is only ever replaced whole (rename), so a read sees the list
  // before or after a concurrent write, never a mix.
  auto list = readList(workspaceID);
  // Any read or decode failure gives an empty list.
  return list ? std::move(*list) : std::vector<ManifestRecord>{};
}

std::unique_ptr<Store> NewStore(const std::string& dataDir) {
  if (!dataDir.empty()) {
    // Each missing level is made 0755; levels that exist are left as they are.
    std::filesystem::path level;
    // Builds the path one component at a time: for /var/lib/x it calls mkdir on /, /var, /var/lib
    // and /var/lib/x in turn.
    for (const auto& part : std::filesystem::path(dataDir)) {
      level /= part;
      ::mkdir(level.c_str(), 0755);
    }
  }
  // An empty dataDir is passed through unchanged, which gives a memory-only store.
  return std::make_unique<Store>(dataDir, platform::systemClock());
}

}  // namespace ostrel::workspace
