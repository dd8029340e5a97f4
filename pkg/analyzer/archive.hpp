// Safe unpacking of uploaded tar, tar.gz and zip archives with libarchive.
//
// Two passes over the archive. The first reads only the entry list and
// refuses the archive before anything is written when an entry would land
// outside the destination (an absolute name, a ".." that climbs out, "\"
// counted as a separator), when a link points outside, when an entry is not a
// regular file, directory or link (FIFO, device, socket), when a name repeats,
// when a name or link target is longer than the system's path limit (PATH_MAX),
// or when the declared sizes or the entry count pass their bounds. The check
// holds each distinct name element once, so its memory grows with the total
// length of the names, never with the square of a directory chain. The second
// pass extracts with libarchive's secure flags, counting the bytes actually
// written. Owners, set-id and sticky bits are never restored; files keep only
// their owner's permissions and directories are 0700.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"

namespace ostrel::analyzer {

enum class ArchiveKind { none, tarGz, tar, zip };

// The kind by the saved file name, lower-cased: ".tar.gz"/".tgz", ".tar", ".zip".
ArchiveKind archiveKindOf(std::string_view savedName);

struct ExtractLimits {
  std::uint64_t maxTotalBytes = 1ull << 30;  // unpacked bytes, all entries together
  std::size_t maxEntries = 100000;
};

enum class ExtractStatus {
  ok,        // unpacked into the destination
  escapes,   // an entry or link leads outside the destination
  refused,   // a bound, an entry type, a repeated name, or the context was cancelled
  unusable,  // the archive could not be read or unpacked (corrupt, truncated)
};

struct ExtractOutcome {
  ExtractStatus status = ExtractStatus::ok;
  std::string reason;  // for the log; names are quoted
};

// Unpacks `archivePath` into the existing, empty directory `destDir` (an
// absolute path without symbolic links). On `escapes` and `refused` the
// destination is emptied again. Stops when `ctx` is cancelled; a deadline of
// `ctx` does not end the work, which the limits bound.
ExtractOutcome extractArchive(const platform::Context& ctx, const std::string& archivePath, ArchiveKind kind,
                              const std::string& destDir, const ExtractLimits& limits = {});

}  // namespace ostrel::analyzer
