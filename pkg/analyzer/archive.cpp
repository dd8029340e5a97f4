#include "pkg/analyzer/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::analyzer {
namespace {

using platform::strfmt::quote;

using Path = std::vector<std::string>;

std::string joined(const Path& p) {
  std::string out;
  for (const auto& part : p) out += (out.empty() ? "" : "/") + part;
  return out;
}

// Applies `rel` to `base` element by element, with both "/" and "\" as
// separators. nullopt when `rel` is absolute or climbs above the root.
std::optional<Path> resolveWithin(Path base, std::string_view rel) {
  if (!rel.empty() && (rel.front() == '/' || rel.front() == '\\')) return std::nullopt;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part == "..") {
      if (base.empty()) return std::nullopt;
      base.pop_back();
    } else if (!part.empty() && part != ".") {
      base.emplace_back(part);
    }
    start = end + 1;
  }
  return base;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;
using Writer = std::unique_ptr<archive, WriteDeleter>;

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

// One entry as the first pass accepted it.
struct Planned {
  Path path;      // inside the destination; empty for the destination itself
  Path hardlink;  // target of a hard link, else empty
};

ExtractOutcome outcome(ExtractStatus s, std::string reason) { return ExtractOutcome{s, std::move(reason)}; }

// Reads the entry list and checks every entry; fills `plan` in archive order.
ExtractOutcome checkEntries(const platform::Context& ctx, archive* in, const ExtractLimits& limits, std::vector<Planned>& plan) {
  std::unordered_map<std::string, bool> seen;  // cleaned name -> is a directory
  std::uint64_t declared = 0;
  archive_entry* e = nullptr;
  while (true) {
    int rc = archive_read_next_header(in, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return outcome(ExtractStatus::unusable, "cannot read entry list: " + libarchiveError(in));
    if (ctx.done()) return outcome(ExtractStatus::refused, "time ran out while reading the entry list");
    if (plan.size() >= limits.maxEntries)
      return outcome(ExtractStatus::refused, "more than " + std::to_string(limits.maxEntries) + " entries");

    const char* rawName = archive_entry_pathname(e);
    if (rawName == nullptr) return outcome(ExtractStatus::refused, "entry name cannot be read");
    std::string name = rawName;
    auto path = resolveWithin({}, name);
    if (!path) return outcome(ExtractStatus::escapes, "path escapes extraction directory: " + quote(name));

    Planned p{*path, {}};
    mode_t type = archive_entry_filetype(e);
    const char* hard = archive_entry_hardlink(e);
    if (hard != nullptr) {
      auto target = resolveWithin({}, hard);
      if (!target || target->empty())
        return outcome(ExtractStatus::escapes, "symlink escapes extraction directory: " + quote(name) + " -> " + quote(hard));
      p.hardlink = *target;
    } else if (type == AE_IFLNK) {
      const char* link = archive_entry_symlink(e);
      std::string target = link != nullptr ? link : "";
      Path dir = *path;
      if (!dir.empty()) dir.pop_back();
      if (target.empty() || !resolveWithin(dir, target))
        return outcome(ExtractStatus::escapes, "symlink escapes extraction directory: " + quote(name) + " -> " + quote(target));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return outcome(ExtractStatus::refused, "entry of an unsupported type: " + quote(name));
    }

    bool isDir = type == AE_IFDIR && hard == nullptr;
    if (p.path.empty() && !isDir) return outcome(ExtractStatus::escapes, "path escapes extraction directory: " + quote(name));
    auto [it, fresh] = seen.emplace(joined(p.path), isDir);
    if (!fresh && !(isDir && it->second))
      return outcome(ExtractStatus::refused, "entry name repeats: " + quote(name));

    if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) {
      declared += static_cast<std::uint64_t>(archive_entry_size(e));
      if (declared > limits.maxTotalBytes)
        return outcome(ExtractStatus::refused, "unpacked size over " + std::to_string(limits.maxTotalBytes) + " bytes");
    }
    plan.push_back(std::move(p));
  }
  return {};
}

std::string under(const std::string& dest, const Path& p) { return p.empty() ? dest : dest + "/" + joined(p); }

ExtractOutcome writeEntries(const platform::Context& ctx, archive* in, const std::string& dest, const ExtractLimits& limits,
                            const std::vector<Planned>& plan) {
  Writer out(archive_write_disk_new());
  if (!out) return outcome(ExtractStatus::unusable, "cannot start extraction");
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::uint64_t written = 0;
  archive_entry* e = nullptr;
  for (std::size_t i = 0;; ++i) {
    int rc = archive_read_next_header(in, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN || i >= plan.size()) return outcome(ExtractStatus::unusable, "cannot read entry: " + libarchiveError(in));
    const Planned& p = plan[i];
    if (p.path.empty()) continue;  // the destination itself

    archive_entry_copy_pathname(e, under(dest, p.path).c_str());
    if (!p.hardlink.empty()) archive_entry_copy_hardlink(e, under(dest, p.hardlink).c_str());
    mode_t type = archive_entry_filetype(e);
    if (type == AE_IFDIR) archive_entry_set_perm(e, 0700);
    if (type == AE_IFREG) archive_entry_set_perm(e, (archive_entry_perm(e) & 0700) | 0600);
    archive_entry_set_uid(e, 0);
    archive_entry_set_gid(e, 0);
    archive_entry_set_uname(e, nullptr);
    archive_entry_set_gname(e, nullptr);
    archive_entry_acl_clear(e);
    archive_entry_xattr_clear(e);
    archive_entry_set_fflags(e, 0, 0);

    if (archive_write_header(out.get(), e) < ARCHIVE_WARN)
      return outcome(ExtractStatus::unusable, "cannot write " + quote(joined(p.path)) + ": " + libarchiveError(out.get()));
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      if (ctx.done()) return outcome(ExtractStatus::refused, "time ran out while unpacking");
      rc = archive_read_data_block(in, &buf, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return outcome(ExtractStatus::unusable, "cannot read " + quote(joined(p.path)) + ": " + libarchiveError(in));
      written += size;
      if (written > limits.maxTotalBytes)
        return outcome(ExtractStatus::refused, "unpacked size over " + std::to_string(limits.maxTotalBytes) + " bytes");
      if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
        return outcome(ExtractStatus::unusable, "cannot write " + quote(joined(p.path)) + ": " + libarchiveError(out.get()));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return outcome(ExtractStatus::unusable, "cannot finish " + quote(joined(p.path)) + ": " + libarchiveError(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return outcome(ExtractStatus::unusable, libarchiveError(out.get()));
  return {};
}

void emptyDirectory(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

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
  std::vector<Planned> plan;
  {
    Reader in = openReader(archivePath, kind);
    if (!in) return outcome(ExtractStatus::unusable, "cannot open archive");
    ExtractOutcome checked = checkEntries(ctx, in.get(), limits, plan);
    if (checked.status != ExtractStatus::ok) return checked;
  }
  Reader in = openReader(archivePath, kind);
  if (!in) return outcome(ExtractStatus::unusable, "cannot open archive");
  ExtractOutcome written = writeEntries(ctx, in.get(), destDir, limits, plan);
  if (written.status == ExtractStatus::refused) emptyDirectory(destDir);
  return written;
}

}  // namespace ostrel::analyzer
