// The workload registry: which workloads this process created, when, of what
// kind ("container" or "vm") and for which tenant claim. In memory only; one
// instance lives in the App for the life of the process. Every operation
// takes the mutex for one map access or one copy; callers never hold it
// while talking to the controller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app::workloads {

inline constexpr std::string_view kKindContainer = "container";
inline constexpr std::string_view kKindVM = "vm";

class Registry {
 public:
  using Clock = std::chrono::system_clock;
  using Now = std::function<Clock::time_point()>;

  explicit Registry(Now now = Clock::now);

  // Records `id` now with `kind` and the tenant claim its deploy carried,
  // unless it is recorded already (then the first entry stays).
  void addKind(const std::string& id, std::string_view kind, std::string_view tenant);
  void add(const std::string& id, std::string_view tenant) { addKind(id, kKindContainer, tenant); }
  // Forgets `id`; an unrecorded id is no error.
  void remove(const std::string& id);

  // The ids (of `kind` when given), oldest first; ties in order of recording.
  std::vector<std::string> snapshotFiltered(std::optional<std::string_view> kind) const;
  std::vector<std::string> snapshot() const { return snapshotFiltered(std::nullopt); }
  std::vector<std::string> snapshotKind(std::string_view kind) const { return snapshotFiltered(kind); }

  // "" for an unrecorded id.
  std::string kindOf(const std::string& id) const;
  std::string tenantOf(const std::string& id) const;
  // The zero time for an unrecorded id.
  Clock::time_point createdAt(const std::string& id) const;
  // createdAt in UTC, RFC 3339 with whole seconds ("...Z"); "" when unrecorded.
  std::string registryCreatedAt(const std::string& id) const;

 private:
  struct Entry {
    Clock::time_point at;
    std::string kind;
    std::string tenant;
    std::uint64_t seq;
  };
  std::optional<Entry> find(const std::string& id) const;

  Now now_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> ids_;
  std::uint64_t nextSeq_ = 0;
};

}  // namespace ostrel::app::workloads
