/*
 * Unpacks tar, gzip-compressed tar and zip files in two readings of the same archive. The first
 * reading, checkEntries, records every entry name in a NameTree and returns an outcome before
 * anything is written; it also counts the accepted entries. The second reading, writeEntries,
 * cleans each name again, rewrites it under the destination and writes it with libarchive. It
 * stops if the archive yields more entries than were counted or a name no longer cleans.
 * extractArchive closes the first reader before opening the second and passes the count between
 * them, so the archive file must not change between the two readings.
 */
#include "pkg/analyzer/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::analyzer {
namespace {

using platform::strfmt::quote;

// The longest entry or link name accepted: the system's path limit. An
// archive with a longer name could not be unpacked anyway, and refusing it as
// soon as the name is read keeps what a check of it costs small.
constexpr std::size_t kMaxNameBytes = PATH_MAX;

// Calls `visit` with each element of `rel`, with both "/" and "\" as
// separators, skipping empty and "." elements. Stops when `visit` returns false.
template <class Visit>
bool forEachElement(std::string_view rel, Visit&& visit) {
  // The loop runs while start <= size so the last element is also visited. Empty elements from
  // doubled or trailing separators are skipped; for example, "a//b\\" visits "a" and "b". The
  // function returns false only when visit does.
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (!part.empty() && part != "." && !visit(part)) return false;
    start = end + 1;
  }
  return true;
}

bool isAbsolute(std::string_view rel) { return !rel.empty() && (rel.front() == '/' || rel.front() == '\\'); }

// `rel` taken from the destination, with "/" between its elements and each
// ".." taking back the element before it ("" for the destination itself).
// nullopt when `rel` is absolute or climbs above the destination.
std::optional<std::string> cleaned(std::string_view rel) {
  // Worked examples: "a/./b/../c" gives "a/c", "a/.." gives "" (the destination), and "../x" or
  // "a/../../x" gives nullopt, because the ".." is met when out is already empty.
  if (isAbsolute(rel)) return std::nullopt;
  std::string out;
  bool inside = forEachElement(rel, [&](std::string_view part) {
    if (part != "..") {
      if (!out.empty()) out += '/';
      out += part;
      return true;
    }
    if (out.empty()) return false;
    std::size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
    return true;
  });
  if (!inside) return std::nullopt;
  return out;
}

// Whether `target` climbs above the destination when taken from a directory
// `depth` elements below it (or is absolute).
bool climbsOut(std::size_t depth, std::string_view target) {
  // depth counts the directories between the destination and the link. A link named "a/b/l" has
  // depth 2, so the target "../../x" stays inside while "../../../x" climbs out. An element that
  // is not ".." goes one level deeper; for example, from depth 0, "x/../.." fails on the second
  // "..".
  if (isAbsolute(target)) return true;
  return !forEachElement(target, [&](std::string_view part) {
    if (part != "..") {
      ++depth;
      return true;
    }
    if (depth == 0) return false;
    --depth;
    return true;
  });
}

// The entry names met so far, as a tree of interned elements: a name costs
// memory only for the elements that no earlier name had, so a chain of nested
// directories costs one node per directory rather than its whole path each time.
class NameTree {
 public:
  // A node first made as an ancestor stays `none` until an entry with that exact name is met.
  enum class Kind : std::uint8_t { none, directory, other };  // `none`: only a parent of entries so far

  // The node of a cleaned name ("" is the destination), made with its
  // missing ancestors.
  std::uint32_t intern(std::string_view cleanedName) {
    // Node 0 is the root, and a new node's number is the next index into kinds_. The empty name
    // returns 0 without adding anything.
    std::uint32_t node = 0;
    forEachElement(cleanedName, [&](std::string_view part) {
      // The lookup uses a KeyView through the transparent Hash and Equal, so finding an existing
      // element copies no string. Only a new element is stored as a std::string.
      auto it = children_.find(KeyView{node, part});
      if (it == children_.end()) {
        it = children_.emplace(Key{node, std::string(part)}, static_cast<std::uint32_t>(kinds_.size())).first;
        kinds_.push_back(Kind::none);
      }
      node = it->second;
      return true;
    });
    return node;
  }
  Kind& kind(std::uint32_t node) { return kinds_[node]; }

 private:
  struct KeyView {
    std::uint32_t parent;
    std::string_view name;
    bool operator==(const KeyView&) const = default;
  };
  struct Key {
    std::uint32_t parent;
    std::string name;
    operator KeyView() const { return {parent, name}; }
  };
  struct Hash {
    using is_transparent = void;
    // Key converts to KeyView, so a stored key and a lookup view hash and compare alike, as the
    // heterogeneous find requires.
    std::size_t operator()(KeyView k) const { return std::hash<std::string_view>()(k.name) * 31 + k.parent; }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(KeyView a, KeyView b) const { return a == b; }
  };
  std::unordered_map<Key, std::uint32_t, Hash, Equal> children_;
  // Indexed by node number. Element 0 starts present so the root needs no interning.
  std::vector<Kind> kinds_{Kind::none};  // by node; node 0 is the destination
};

// Reasons show at most the first 64 bytes of a name, so a name near PATH_MAX does not fill the
// log.
std::string quotedHead(std::string_view name) {
  constexpr std::size_t kShown = 64;
  return name.size() <= kShown ? quote(name) : quote(name.substr(0, kShown)) + "...";
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;
using Writer = std::unique_ptr<archive, WriteDeleter>;

// Both tar kinds take the tar branch. Enabling the gzip filter still lets an uncompressed tar be
// read, which is why the fuzz target feeds plain bytes as "tar". Reading uses 64 KiB blocks. A
// failed open returns an empty Reader, which callers report as "cannot open archive".
Reader openReader(const std::string& path, ArchiveKind kind) {
  Reader r(archive_read_new());
  if (!r) return r;
  if (kind == ArchiveKind::zip) {
    archive_read_support_format_zip_seekable(r.get());
  } else {
    archive_read_support_filter_gzip(r.get());
    archive_read_support_format_tar(r.get());
  }
  if (archive_read_open_filename(r.get(), path.c_str(), 64 << 10) != ARCHIVE_OK) r.reset();
  return r;
}

std::string libarchiveError(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown archive error";
}

ExtractOutcome outcome(ExtractStatus s, std::string reason) { return ExtractOutcome{s, std::move(reason)}; }

ExtractOutcome tooLong(std::string_view what, std::string_view name) {
  return outcome(ExtractStatus::refused, std::string(what) + " longer than the system's path limit of " +
                                             std::to_string(kMaxNameBytes) + " bytes: " + quotedHead(name));
}

// Reads the entry list and checks every entry; counts them in `entries`.
ExtractOutcome checkEntries(const platform::Context& ctx, archive* in, const ExtractLimits& limits, std::size_t& entries) {
  NameTree names;
  std::uint64_t declared = 0;
  archive_entry* e = nullptr;
  while (true) {
    int rc = archive_read_next_header(in, &e);
    if (rc == ARCHIVE_EOF) break;
    // A result of ARCHIVE_WARN is still accepted; only worse codes stop the check.
    if (rc < ARCHIVE_WARN) return outcome(ExtractStatus::unusable, "cannot read entry list: " + libarchiveError(in));
    if (ctx.cancelled()) return outcome(ExtractStatus::refused, "request cancelled while reading the entry list");
    // The count is tested before it is raised, so exactly maxEntries entries are accepted and the
    // next one is refused.
    if (entries >= limits.maxEntries)
      return outcome(ExtractStatus::refused, "more than " + std::to_string(limits.maxEntries) + " entries");

    const char* rawName = archive_entry_pathname(e);
    if (rawName == nullptr) return outcome(ExtractStatus::refused, "entry name cannot be read");
    std::string_view name = rawName;
    if (name.size() > kMaxNameBytes) return tooLong("entry name", name);
    auto path = cleaned(name);
    if (!path) return outcome(ExtractStatus::escapes, "path escapes extraction directory: " + quote(name));

    mode_t type = archive_entry_filetype(e);
    const char* hard = archive_entry_hardlink(e);
    if (hard != nullptr) {
      std::string_view target = hard;
      if (target.size() > kMaxNameBytes) return tooLong("link target", target);
      // A hard link is checked before the entry type. Its target must clean to a named path inside
      // the destination, not to the destination itself.
      auto inside = cleaned(target);
      if (!inside || inside->empty())
        return outcome(ExtractStatus::escapes, "symlink escapes extraction directory: " + quote(name) + " -> " + quote(target));
    } else if (type == AE_IFLNK) {
      const char* link = archive_entry_symlink(e);
      std::string_view target = link != nullptr ? link : "";
      if (target.size() > kMaxNameBytes) return tooLong("link target", target);
      // The link's directory depth is the number of slashes in its cleaned name; for example,
      // "a/b/l" has 2. An empty target counts as escaping.
      std::size_t dirDepth = static_cast<std::size_t>(std::count(path->begin(), path->end(), '/'));
      if (target.empty() || climbsOut(dirDepth, target))
        return outcome(ExtractStatus::escapes, "symlink escapes extraction directory: " + quote(name) + " -> " + quote(target));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return outcome(ExtractStatus::refused, "entry of an unsupported type: " + quote(name));
    }

    bool isDir = type == AE_IFDIR && hard == nullptr;
    // Only a directory entry such as "./" may clean to the destination itself.
    if (path->empty() && !isDir) return outcome(ExtractStatus::escapes, "path escapes extraction directory: " + quote(name));
    NameTree::Kind& seen = names.kind(names.intern(*path));
    // A directory may repeat as a directory. A node that was so far only a parent may still be
    // claimed once. Any other repeat is refused, including a file over a directory of the same
    // name.
    if (seen != NameTree::Kind::none && !(isDir && seen == NameTree::Kind::directory))
      return outcome(ExtractStatus::refused, "entry name repeats: " + quote(name));
    if (seen == NameTree::Kind::none) seen = isDir ? NameTree::Kind::directory : NameTree::Kind::other;

    // Only set, positive header sizes are summed against the limit. The second reading separately
    // counts the bytes actually read.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) {
      declared += static_cast<std::uint64_t>(archive_entry_size(e));
      if (declared > limits.maxTotalBytes)
        return outcome(ExtractStatus::refused, "unpacked size over " + std::to_string(limits.maxTotalBytes) + " bytes");
    }
    ++entries;
  }
  return {};
}

// Unpacks the `entries` entries that checkEntries accepted, under the names it
// cleaned.
ExtractOutcome writeEntries(const platform::Context& ctx, archive* in, const std::string& dest, const ExtractLimits& limits,
                            std::size_t entries) {
  Writer out(archive_write_disk_new());
  if (!out) return outcome(ExtractStatus::unusable, "cannot start extraction");
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::uint64_t written = 0;
  archive_entry* e = nullptr;
  for (std::size_t i = 0;; ++i) {
    int rc = archive_read_next_header(in, &e);
    if (rc == ARCHIVE_EOF) break;
    // An entry beyond the count from checkEntries means the archive now reads differently, so
    // writing stops.
    if (rc < ARCHIVE_WARN || i >= entries) return outcome(ExtractStatus::unusable, "cannot read entry: " + libarchiveError(in));
    // The same file read again: the names are those the check accepted.
    const char* rawName = archive_entry_pathname(e);
    auto name = rawName != nullptr ? cleaned(rawName) : std::nullopt;
    if (!name) return outcome(ExtractStatus::unusable, "entry list changed between readings");
    if (name->empty()) continue;  // the destination itself

    // Each entry is written under the absolute destination plus its cleaned name, so no ".." or
    // leading separator from the archive reaches libarchive. Hard link targets get the same
    // treatment.
    archive_entry_copy_pathname(e, (dest + "/" + *name).c_str());
    if (const char* hard = archive_entry_hardlink(e); hard != nullptr) {
      auto target = cleaned(hard);
      if (!target || target->empty()) return outcome(ExtractStatus::unusable, "entry list changed between readings");
      archive_entry_copy_hardlink(e, (dest + "/" + *target).c_str());
    }
    mode_t type = archive_entry_filetype(e);
    // Directories become 0700. Files keep only their owner's bits, with read and write always set;
    // for example, 0755 becomes 0700 and 0444 becomes 0600.
    if (type == AE_IFDIR) archive_entry_set_perm(e, 0700);
    if (type == AE_IFREG) archive_entry_set_perm(e, (archive_entry_perm(e) & 0700) | 0600);
    archive_entry_set_uid(e, 0);
    archive_entry_set_gid(e, 0);
    archive_entry_set_uname(e, nullptr);
    archive_entry_set_gname(e, nullptr);
    // ACLs, extended attributes and file flags are cleared, so nothing beyond these permission
    // bits is taken from the archive.
    archive_entry_acl_clear(e);
    archive_entry_xattr_clear(e);
    archive_entry_set_fflags(e, 0, 0);

    if (archive_write_header(out.get(), e) < ARCHIVE_WARN)
      return outcome(ExtractStatus::unusable, "cannot write " + quote(*name) + ": " + libarchiveError(out.get()));
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      if (ctx.cancelled()) return outcome(ExtractStatus::refused, "request cancelled while unpacking");
      rc = archive_read_data_block(in, &buf, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return outcome(ExtractStatus::unusable, "cannot read " + quote(*name) + ": " + libarchiveError(in));
      // The limit is tested before each block is written, so the block that would pass
      // maxTotalBytes is never written.
      written += size;
      if (written > limits.maxTotalBytes)
        return outcome(ExtractStatus::refused, "unpacked size over " + std::to_string(limits.maxTotalBytes) + " bytes");
      if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
        return outcome(ExtractStatus::unusable, "cannot write " + quote(*name) + ": " + libarchiveError(out.get()));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return outcome(ExtractStatus::unusable, "cannot finish " + quote(*name) + ": " + libarchiveError(out.get()));
  }
  // An error reported when the writer is closed also makes the whole outcome unusable.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return outcome(ExtractStatus::unusable, libarchiveError(out.get()));
  return {};
}

// Removes the destination's contents but keeps the directory itself. Errors are collected in ec
// and ignored.
void emptyDirectory(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

// Matching is case-insensitive after lower-casing; for example, "Pkg.TGZ" gives tarGz, while
// "x.gz" or "x.tar.bz2" gives none.
ArchiveKind archiveKindOf(std::string_view savedName) {
  std::string name(savedName);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".tar.gz") || ends(".tgz")) return ArchiveKind::tarGz;
  if (ends(".tar")) return ArchiveKind::tar;
  if (ends(".zip")) return ArchiveKind::zip;
  return ArchiveKind::none;
}

ExtractOutcome extractArchive(const platform::Context& ctx, const std::string& archivePath, ArchiveKind kind,
                              const std::string& destDir, const ExtractLimits& limits) {
  if (kind == ArchiveKind::none) return outcome(ExtractStatus::unusable, "not an archive name");
  std::size_t entries = 0;
  {
    Reader in = openReader(archivePath, kind);
    if (!in) return outcome(ExtractStatus::unusable, "cannot open archive");
    ExtractOutcome checked = checkEntries(ctx, in.get(), limits, entries);
    if (checked.status != ExtractStatus::ok) return checked;
  }
  Reader in = openReader(archivePath, kind);
  if (!in) return outcome(ExtractStatus::unusable, "cannot open archive");
  ExtractOutcome written = writeEntries(ctx, in.get(), destDir, limits, entries);
  // escapes can come only from the check pass, which writes nothing, so the destination is emptied
  // only for a refusal during writing, such as cancellation or the byte limit.
  if (written.status == ExtractStatus::refused) emptyDirectory(destDir);
  return written;
}

}  // namespace ostrel::analyzer
