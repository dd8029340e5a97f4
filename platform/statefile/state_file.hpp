// Files that hold state: read whole with a size bound, written atomically.
#pragma once

#include <cstddef>
#include <filesystem>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.hpp"

namespace ostrel::platform::statefile {

// What readStateFile found.
struct FileContent {
  bool exists = false;  // false: no such file (not an error)
  std::string data{};
};

// Whether a symbolic link at the file's own path is followed.
enum class Links { follow, refuse };

// Reads the whole file at `path`. A missing file is not an error
// (exists = false); any other failure, and a file larger than `limit` bytes,
// is one. With Links::refuse a symbolic link at `path` is an error (ELOOP),
// for files in directories that others may write.
platform::Result<FileContent> readStateFile(const std::filesystem::path& path, std::size_t limit,
                                            Links links = Links::follow);

// The temporary file that writeStateFile writes before renaming it.
enum class TemporaryName {
  unique,       // ".<name>.tmp-XXXXXX", made fresh for each write
  pathPlusTmp,  // `path` + ".tmp", a name other tools know; the caller serialises writes to one path
};

// A failed rename (the new content did not replace the old) carries this
// cause: err.is(kNotCommitted).
inline const platform::Error kNotCommitted("state file not committed");

// Replaces the file at `path` with `data` so that a crash at any moment leaves
// either the old file or the new one whole: a temporary file in the same
// directory is written, given `mode` (0600 for secrets), flushed to disk and
// renamed over `path`, and the directory is synced (best effort: the new
// content is in place once the rename succeeded). The temporary file is
// removed on failure; only a crash between its creation and the rename leaves
// it behind. A symbolic link in the temporary file's place is not followed.
platform::Error writeStateFile(const std::filesystem::path& path, std::string_view data, mode_t mode,
                               TemporaryName temporary = TemporaryName::unique);

// Whether `filename` (a name, not a path) has the form of writeStateFile's
// temporary files: '.', the target's name, ".tmp-" and six letters or digits.
// Such a file is a leftover of an interrupted write whenever no write is running.
bool isTemporaryName(std::string_view filename);

// Removes the leftovers of interrupted writes from `dir`: regular files with
// a temporary name (isTemporaryName) whose target name ends in
// `targetSuffix` (".json"). Nothing else is touched. Returns the paths
// removed. Call it only while no write into `dir` is running.
std::vector<std::filesystem::path> removeLeftoverTemporaries(const std::filesystem::path& dir,
                                                             std::string_view targetSuffix);

// Removes the file at `path` and syncs its directory, so that the removal
// survives a crash once this returns. A missing file counts as removed; a
// directory at `path` is never removed (an error).
platform::Error removeStateFile(const std::filesystem::path& path);

}  // namespace ostrel::platform::statefile
