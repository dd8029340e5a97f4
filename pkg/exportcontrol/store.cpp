#include "pkg/exportcontrol/store.hpp"

#include <sys/stat.h>

#include <optional>

#include "ledger/types/codec.hpp"
#include "platform/json/json.hpp"
#include "platform/record/record.hpp"
#include "platform/statefile/state_file.hpp"

namespace ostrel::exportcontrol {
namespace {

using platform::Error;
namespace statefile = platform::statefile;

// mkdir -p with mode 0755 (before the umask); failures are left to the write.
void createParents(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    ::mkdir(prefix.c_str(), 0755);
  }
}

// Appends the members of one classification at the store's depth, in record
// order, leaving out the empty ones the record marks so.
struct MemberWriter {
  std::string& out;
  bool first = true;
  void operator()(const char* key, const std::string& value, platform::record::Presence presence = platform::record::kAlways) {
    if (presence == platform::record::kOmitEmpty && value.empty()) return;
    out += first ? "\n    " : ",\n    ";
    first = false;
    platform::json::appendString(out, key);
    out += ": ";
    platform::json::appendString(out, value);
  }
};

// Appends one "reference": {...} member of the store object that `out` opens.
void appendEntry(std::string& out, std::string_view reference, const Classification& classification) {
  out += out.size() == 1 ? "\n  " : ",\n  ";
  platform::json::appendString(out, reference);
  out += ": {";
  MemberWriter members{out};
  platform::record::describe(members, classification);
  out += "\n  }";
}

// Written directly rather than through a JSON value tree, in one pass that
// places the pending entry (when given) at its place in key order.
std::string encode(const Table& table, const std::string_view* pendingKey, const Classification* pending) {
  if (table.empty() && pending == nullptr) return "{}";
  std::string out;
  out.reserve((table.size() + 1) * 192);
  out += '{';
  bool placed = pending == nullptr;
  for (const auto& [reference, classification] : table) {
    if (!placed && *pendingKey <= reference) {
      appendEntry(out, *pendingKey, *pending);
      placed = true;
      if (*pendingKey == reference) continue;
    }
    appendEntry(out, reference, classification);
  }
  if (!placed) appendEntry(out, *pendingKey, *pending);
  out += "\n}";
  return out;
}

}  // namespace

platform::Result<Table> loadStore(const std::filesystem::path& path, std::size_t maxBytes) {
  auto content = statefile::readStateFile(path, maxBytes);
  if (!content) {
    return Error::withCause("export-control: read store " + path.string() + ": " + content.error().message(),
                            content.error());
  }
  if (!content->exists || content->data.empty()) return Table{};
  auto decoded = ledger::types::decodeJSON<std::map<std::string, std::optional<Classification>>>(content->data);
  if (!decoded) {
    return Error::withCause("export-control: parse store " + path.string() + ": " + decoded.error().message(),
                            decoded.error());
  }
  Table table;
  for (auto& [reference, c] : *decoded) {
    if (c) table.emplace_hint(table.end(), reference, std::move(*c));
  }
  return table;
}

std::string encodeStore(const Table& table) { return encode(table, nullptr, nullptr); }

std::string encodeStore(const Table& table, std::string_view reference, const Classification& classification) {
  return encode(table, &reference, &classification);
}

Error saveStore(const std::filesystem::path& path, std::string_view encoded) {
  createParents(path.parent_path());
  Error err = statefile::writeStateFile(path, encoded, 0600, statefile::TemporaryName::pathPlusTmp);
  if (!err) return {};
  const char* step = err.is(statefile::kNotCommitted) ? "export-control: commit store: " : "export-control: write store: ";
  return Error::withCause(step + err.message(), err);
}

}  // namespace ostrel::exportcontrol
