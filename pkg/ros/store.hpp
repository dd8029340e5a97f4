// The ROS document store: documents in memory and, when a directory is set,
// one file per document, "<id>.json" directly inside it (the document's JSON
// indented by two spaces, no final line break, mode 0644), written through
// the state-file writer so that a crash leaves each file whole, old or new.
//
// With a directory, a change reaches the map only after its file work
// succeeded; a failure leaves memory and disk as they were and is returned.
// Changes hold the write lock across their file work, so files and map change
// together and writes never interleave; the map itself is locked only for the
// moment of a swap, so readers never wait for the disk. Stored documents are
// never changed in place: callers may read what List and Get handed out after
// the lock is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/ros/document.hpp"
#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::ros {

using DocumentPtr = std::shared_ptr<const ROSDocument>;

// A uniform random integer in [0, n) from a cryptographic source, or an error.
using RandomBelow = std::function<platform::Result<std::uint64_t>(std::uint64_t n)>;

// The most bytes a document file may take, the bound of request bodies too:
// every file the store writes loads again.
inline constexpr std::size_t MaxDocumentBytes = 2 << 20;

// Draws of a fresh id before Create gives up on ids already in use.
inline constexpr int MaxIDDraws = 8;

class Store {
 public:
  // An empty store over `dataDir` ("" = memory only) that stamps times from
  // `clock` and draws ids from `random`.
  Store(std::filesystem::path dataDir, platform::Clock clock, RandomBelow random);

  // Every document, in no defined order.
  std::vector<DocumentPtr> List() const;
  // The document `id`, or nullptr.
  DocumentPtr Get(std::string_view id) const;

  // Stores `doc` under a fresh id that is neither stored nor the name of a
  // file in the directory, with both times set to now, and writes its file. Fails when no free id came in MaxIDDraws draws
  // or the file cannot be written.
  platform::Result<DocumentPtr> Create(ROSDocument doc);
  // Replaces document `id` whole with `doc`, keeping its id and creation
  // time, and rewrites its file. nullptr when `id` is not stored.
  platform::Result<DocumentPtr> Update(std::string_view id, ROSDocument doc);
  // Removes document `id` and its file (a file already gone counts as
  // removed). false when `id` is not stored.
  platform::Result<bool> Delete(std::string_view id);

  // Start-up only, before any other call: removes leftover temporary files of
  // interrupted writes, then loads every "<name>.json" regular file of the
  // directory in name order, under the id it holds. Files that cannot be
  // read, are over MaxDocumentBytes, do not decode, or hold no usable id are
  // skipped with a log line and left in place; of two files with one id, the
  // later in name order wins and both names are logged.
  void loadAll();

 private:
  std::string generateID() const;
  // Whether `id` is stored or its file name is taken. writeMu_ held.
  bool inUseLocked(const std::string& id) const;
  std::filesystem::path fileFor(std::string_view id) const;
  // Writes `doc`'s file; nothing without a directory. writeMu_ held.
  platform::Error persistLocked(const ROSDocument& doc) const;

  std::filesystem::path dataDir_;
  platform::Clock clock_;
  RandomBelow random_;
  std::mutex writeMu_;             // held by a change, file work included
  mutable std::shared_mutex mapMu_;  // guards docs_; changes also hold writeMu_
  std::map<std::string, DocumentPtr, std::less<>> docs_;
};

// The process-wide store over `dataDir` (JORV_ROS_DIR, untrimmed; "" = memory
// only), with the system clock and random source, loaded from the directory
// when one is set.
std::unique_ptr<Store> NewStore(const std::string& dataDir);

// Whether `id` can name a file directly inside the directory: not empty, not
// "." or "..", and without '/', '\' or NUL.
bool isPlainFileName(std::string_view id);

}  // namespace ostrel::ros
