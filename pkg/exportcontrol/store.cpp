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

}  // namespace

platform::Result<Table> loadStore(const std::filesystem::path& path) {
  auto content = statefile::readStateFile(path, kMaxStoreBytes);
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

// Written directly rather than through a JSON value tree: the whole table is
// encoded under the service's write lock, so its cost is what deploy checks
// wait behind.
std::string encodeStore(const Table& table) {
  if (table.empty()) return "{}";
  std::string out;
  out.reserve(table.size() * 192);
  out += '{';
  for (const auto& [reference, classification] : table) {
    out += out.size() == 1 ? "\n  " : ",\n  ";
    platform::json::appendString(out, reference);
    out += ": {";
    MemberWriter members{out};
    platform::record::describe(members, classification);
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

Error saveStore(const std::filesystem::path& path, const Table& table) {
  createParents(path.parent_path());
  Error err = statefile::writeStateFile(path, encodeStore(table), 0600, statefile::TemporaryName::pathPlusTmp);
  if (!err) return {};
  const char* step = err.is(statefile::kNotCommitted) ? "export-control: commit store: " : "export-control: write store: ";
  return Error::withCause(step + err.message(), err);
}

}  // namespace ostrel::exportcontrol
