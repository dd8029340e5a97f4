/*
 * Keeps ROS documents as shared, never-changed objects in a map keyed by id and, when a data
 * directory is set, mirrors each one to "<id>.json" inside it. Create, Update and Delete hold
 * writeMu_ for the whole change: they do the file work first and only then take mapMu_ exclusively
 * for the swap. A failed write therefore returns an error with the map unchanged, while List and
 * Get take mapMu_ shared and never wait on the disk. New ids are "ros-" plus twelve drawn
 * characters, redrawn while the id is stored or its file name exists. loadAll fills the map once
 * at start-up, and NewStore builds the process store and calls it when a directory is given.
 */
#include "pkg/ros/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "platform/crypto/crypto.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/statefile/state_file.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::ros {

namespace fs = std::filesystem;
using platform::Error;
using platform::Result;
using platform::log::escapeControls;

namespace {

constexpr std::string_view kFileSuffix = ".json";
constexpr mode_t kFileMode = 0644;
constexpr std::string_view kIDAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kIDLength = 12;

// Each missing level of `dir` is made 0755; levels that exist stay as they are.
void makeDirectories(const fs::path& dir) {
  // Builds the path one component at a time, so "/a/b" makes "/", "/a" and "/a/b" in turn; return
  // values are not checked, so a level that already exists is not an error.
  fs::path level;
  for (const auto& part : dir) {
    level /= part;
    ::mkdir(level.c_str(), 0755);
  }
}

// Reads at most MaxDocumentBytes. A file that vanished after listing, text that is not JSON, or
// JSON that documentFromJson rejects each give an error, and its message becomes loadAll's log
// line.
Result<ROSDocument> readDocument(const fs::path& path) {
  auto content = platform::statefile::readStateFile(path, MaxDocumentBytes);
  if (!content) return content.error();
  if (!content->exists) return Error("file is gone");
  auto value = platform::json::decodeBody(content->data);
  if (!value) return Error("not JSON");
  return documentFromJson(*value);
}

}  // namespace

bool isPlainFileName(std::string_view id) {
  // The explicit length 3 keeps the NUL in the searched set; a plain "/\\\0" literal would stop at
  // the NUL and search only '/' and '\'.
  return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Store::Store(fs::path dataDir, platform::Clock clock, RandomBelow random)
    : dataDir_(std::move(dataDir)), clock_(std::move(clock)), random_(std::move(random)) {}

std::vector<DocumentPtr> Store::List() const {
  // The pointers are copied under a shared lock; a caller keeps its documents alive even after
  // they are later replaced or deleted.
  std::shared_lock lock(mapMu_);
  std::vector<DocumentPtr> out;
  out.reserve(docs_.size());
  for (const auto& [id, doc] : docs_) out.push_back(doc);
  return out;
}

DocumentPtr Store::Get(std::string_view id) const {
  std::shared_lock lock(mapMu_);
  auto it = docs_.find(id);
  return it == docs_.end() ? nullptr : it->second;
}

std::string Store::generateID() const {
  std::string id = "ros-";
  for (std::size_t i = 0; i < kIDLength; ++i) {
    // On success the value is below the alphabet size of 36.
    auto n = random_(kIDAlphabet.size());
    // A failed draw gives "a"; Create still refuses an id in use.
    id += n && *n < kIDAlphabet.size() ? kIDAlphabet[*n] : 'a';
  }
  return id;
}

bool Store::inUseLocked(const std::string& id) const {
  if (docs_.contains(id)) return true;
  // A file that did not load is the operator's: it is never overwritten.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link or a directory with the file's name
  // also makes the id count as taken.
  return !dataDir_.empty() && fs::exists(fs::symlink_status(fileFor(id), ec));
}

fs::path Store::fileFor(std::string_view id) const { return dataDir_ / (std::string(id) + std::string(kFileSuffix)); }

Error Store::persistLocked(const ROSDocument& doc) const {
  if (dataDir_.empty()) return {};
  // The bound is on the indented file text, which can be larger than the compact body that carried
  // it; keeping files under it means readDocument can always load them again.
  const std::optional<std::string> text = fileTextWithin(doc, MaxDocumentBytes);
  if (!text) {
    return Error("document " + doc.id + " takes over " + std::to_string(MaxDocumentBytes) + " bytes as a file");
  }
  // Directories are made on every write, so a data directory removed after start-up is made again
  // on the next change.
  makeDirectories(dataDir_);
  return platform::statefile::writeStateFile(fileFor(doc.id), *text, kFileMode);
}

Result<DocumentPtr> Store::Create(ROSDocument doc) {
  std::lock_guard write(writeMu_);
  std::string id;
  // The empty-id check forces the first draw, and at most MaxIDDraws ids are drawn.
  for (int draw = 0; draw < MaxIDDraws && (id.empty() || inUseLocked(id)); ++draw) id = generateID();
  // The check is repeated because the loop can end with its last draw still in use; with a failing
  // source, a second Create draws "ros-aaaaaaaaaaaa" eight times and gives up here.
  if (inUseLocked(id)) return Error("no free document id in " + std::to_string(MaxIDDraws) + " draws");
  doc.id = std::move(id);
  // Any id and times the caller put in the document are overwritten.
  doc.createdAt = doc.updatedAt = platform::timefmt::formatRFC3339(clock_());
  if (Error e = persistLocked(doc)) return Error::wrap("write ROS document " + doc.id, e);
  // Each change installs a new const object instead of editing the old one, so pointers already
  // handed out never see the change.
  auto stored = std::make_shared<const ROSDocument>(std::move(doc));
  {
    std::unique_lock lock(mapMu_);
    docs_[stored->id] = stored;
  }
  // escapeControls keeps a client-chosen name containing line breaks on one log line.
  platform::log::printf("ROS document created: {} ({})", stored->id, escapeControls(stored->systemName));
  return stored;
}

Result<DocumentPtr> Store::Update(std::string_view id, ROSDocument doc) {
  std::lock_guard write(writeMu_);
  auto it = docs_.find(id);
  // A null pointer with no error means "not stored"; the handler turns it into 404.
  if (it == docs_.end()) return DocumentPtr();
  // Reading docs_ here under writeMu_ alone is enough, because every change to docs_ also holds
  // writeMu_.
  doc.id = it->first;
  doc.createdAt = it->second->createdAt;
  doc.updatedAt = platform::timefmt::formatRFC3339(clock_());
  if (Error e = persistLocked(doc)) return Error::wrap("write ROS document " + doc.id, e);
  auto stored = std::make_shared<const ROSDocument>(std::move(doc));
  {
    std::unique_lock lock(mapMu_);
    it->second = stored;
  }
  platform::log::printf("ROS document updated: {} ({})", stored->id, escapeControls(stored->systemName));
  return stored;
}

Result<bool> Store::Delete(std::string_view id) {
  std::lock_guard write(writeMu_);
  auto it = docs_.find(id);
  if (it == docs_.end()) return false;
  if (!dataDir_.empty()) {
    // The file goes first; if removing it fails, the map entry stays and the error is returned.
    if (Error e = platform::statefile::removeStateFile(fileFor(id))) return Error::wrap("remove ROS document", e);
  }
  platform::log::printf("ROS document deleted: {}", it->first);
  // Erasing happens under the exclusive lock, after the file is gone and the log line is written.
  std::unique_lock lock(mapMu_);
  docs_.erase(it);
  return true;
}

void Store::loadAll() {
  // Runs without locks because it comes before any other call; leftover temporaries are removed
  // and logged before the listing, so they are never taken for documents.
  for (const auto& path : platform::statefile::removeLeftoverTemporaries(dataDir_, kFileSuffix)) {
    platform::log::printf("ROS: removed leftover temporary file {}", path.string());
  }
  std::vector<fs::path> files;
  std::error_code ec;
  // increment(ec) sets ec instead of throwing and ends the loop on the first error.
  for (fs::directory_iterator it(dataDir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // Symbolic links, directories and special files are not documents.
    if (!it->is_symlink(typeError) && it->is_regular_file(typeError) &&
        it->path().filename().native().ends_with(kFileSuffix)) {
      files.push_back(it->path());
    }
  }
  // A missing directory is simply an empty store; any other listing error is logged. Either way,
  // nothing is loaded from a listing that failed.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    platform::log::printf("WARN: ROS: documents not loaded from {}: {}", dataDir_.string(), ec.message());
  }
  if (ec) return;
  // Name order makes "the later file wins" deterministic across runs.
  std::sort(files.begin(), files.end());
  std::map<std::string, fs::path, std::less<>> loadedFrom;
  for (const fs::path& path : files) {
    auto doc = readDocument(path);
    if (!doc) {
      platform::log::printf("WARN: ROS: skipped {}: {}", path.string(), doc.error().message());
      continue;
    }
    // An id such as "..", "a/b" or "" could not name its own file inside the directory, so it is
    // never loaded.
    if (!isPlainFileName(doc->id)) {
      platform::log::printf("WARN: ROS: skipped {}: its id is not a plain file name", path.string());
      continue;
    }
    // loadedFrom serves only the duplicate log line; docs_ below simply takes the later document.
    auto [at, fresh] = loadedFrom.try_emplace(doc->id, path);
    if (!fresh) {
      platform::log::printf("WARN: ROS: {} and {} both hold document {}; the second one is loaded", at->second.string(),
                            path.string(), doc->id);
      at->second = path;
    }
    // The id is copied because the document is moved from in the next line.
    const std::string id = doc->id;
    docs_[id] = std::make_shared<const ROSDocument>(std::move(*doc));
  }
}

std::unique_ptr<Store> NewStore(const std::string& dataDir) {
  auto store = std::make_unique<Store>(dataDir, platform::systemClock(), platform::crypto::randomBelow);
  // An empty directory means memory only: nothing is loaded and nothing is ever written.
  if (!dataDir.empty()) store->loadAll();
  return store;
}

}  // namespace ostrel::ros
