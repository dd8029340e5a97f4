/*
 * Keeps the created workloads in an ordered map behind a single mutex. addKind stamps the time and
 * a sequence number. Snapshots copy the matching entries under the lock and sort them outside it
 * by time, then by sequence. Each lookup copies one entry out, so the accessors return defaults
 * for unknown ids.
 */
#include "cmd/ostrel-api/workloads/registry.hpp"

#include <algorithm>
#include <utility>

#include "platform/timefmt/timefmt.hpp"

namespace ostrel::app::workloads {

Registry::Registry(Now now) : now_(std::move(now)) {}

void Registry::addKind(const std::string& id, std::string_view kind, std::string_view tenant) {
  // The clock is read before the lock is taken, so a slow clock never runs under the mutex.
  const auto at = now_();
  std::lock_guard lock(mu_);
  // try_emplace leaves an existing entry untouched, but the counter still advances; gaps in seq do
  // not affect ordering.
  ids_.try_emplace(id, Entry{at, std::string(kind), std::string(tenant), nextSeq_++});
}

void Registry::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  ids_.erase(id);
}

std::vector<std::string> Registry::snapshotFiltered(std::optional<std::string_view> kind) const {
  std::vector<std::pair<std::string, Entry>> copy;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : ids_) {
      if (!kind || e.kind == *kind) copy.emplace_back(id, e);
    }
  }
  // Equal times fall back to seq: two ids recorded at the same instant keep their order of
  // recording.
  std::sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) {
    return a.second.at != b.second.at ? a.second.at < b.second.at : a.second.seq < b.second.seq;
  });
  std::vector<std::string> out;
  out.reserve(copy.size());
  for (auto& [id, e] : copy) out.push_back(std::move(id));
  return out;
}

std::optional<Registry::Entry> Registry::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = ids_.find(id);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::string Registry::kindOf(const std::string& id) const {
  auto e = find(id);
  return e ? e->kind : std::string();
}

std::string Registry::tenantOf(const std::string& id) const {
  auto e = find(id);
  return e ? e->tenant : std::string();
}

// An unknown id gives kZeroTime rather than an empty optional.
Registry::Clock::time_point Registry::createdAt(const std::string& id) const {
  auto e = find(id);
  return e ? e->at : platform::timefmt::kZeroTime;
}

std::string Registry::registryCreatedAt(const std::string& id) const {
  auto e = find(id);
  return e ? platform::timefmt::formatRFC3339(e->at) : std::string();
}

}  // namespace ostrel::app::workloads
