// The store file: one JSON object mapping each image reference to its
// Classification, keys in ascending byte order, two-space indentation, no
// final line break. Written through the state-file writer by way of
// "<path>.tmp" (mode 0600), so a reader sees the old table or the new one.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "pkg/exportcontrol/records.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::exportcontrol {

using Table = std::map<std::string, Classification, std::less<>>;

// Store files above this size are refused as unreadable, so no change may
// make the store larger.
inline constexpr std::size_t kMaxStoreBytes = 256u << 20;

// The table in the file (refused as unreadable above `maxBytes`). No file, an empty file or a file holding null give
// an empty table; a member holding null is left out. Errors:
//   "export-control: read store <path>: <cause>"   the file cannot be read
//   "export-control: parse store <path>: <cause>"  not a JSON object of classifications
platform::Result<Table> loadStore(const std::filesystem::path& path, std::size_t maxBytes = kMaxStoreBytes);

std::string encodeStore(const Table& table);
// The table as it would be with `reference` set to `classification`, the
// table itself left as it is.
std::string encodeStore(const Table& table, std::string_view reference, const Classification& classification);

// Creates the file's directory with its parents (0755, failure ignored) and
// replaces the file with `encoded` (encodeStore's text). Errors:
//   "export-control: write store: <cause>"   the temporary file was not written
//   "export-control: commit store: <cause>"  it was not renamed over the file
platform::Error saveStore(const std::filesystem::path& path, std::string_view encoded);

}  // namespace ostrel::exportcontrol
