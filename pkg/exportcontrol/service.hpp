// The export-control Service: image classifications kept in memory and in
// the store file, the ledger's export-control reads with their
// demonstration fallbacks, and the deploy check.
//
// Settings come from the Source at the moment of use (enforce.hpp), except
// JORV_EXPORT_CONTROL_STORE, read once by NewService. Ledger reads go through
// the service's own LedgerClient (LEDGER_URL) and never hold the table's lock;
// the read routes' reads run under the request's context (at most 15 s each),
// the deploy check's under a fresh 15 s one.
// Changes run one at a time: each encodes the table as it would be under the
// read lock, writes the file holding no table lock, and only then takes the
// write lock for the map update, so the file always matches a table state and
// lookups (deploy checks included) never wait on a file write. Lookups hold
// the read lock only for the map access. Safe for concurrent use.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/compliance/client.hpp"
#include "pkg/exportcontrol/records.hpp"
#include "pkg/exportcontrol/store.hpp"
#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::exportcontrol {

using platform::Context;
using platform::Error;
using platform::Result;

class Service {
 public:
  // Use NewService.
  Service(std::shared_ptr<const platform::settings::Source> settings, platform::Clock clock,
          std::unique_ptr<compliance::LedgerClient> ledger, std::string storePath, Table table, bool storeLoaded,
          std::size_t maxStoreBytes);

  // The five level rows, PUBLIC to ITAR.
  std::vector<ClassificationLevel> AvailableLevels() const;

  // The level of `reference` for the deploy check: the table's entry when
  // its level is not empty, else the ledger's when it answers with a
  // non-empty level, else none.
  std::optional<std::string> LookupClassification(std::string_view reference) const;

  // The table's entry (even with an empty level), else the ledger's record,
  // else demonstration data. Never fails.
  Result<Answer<Classification>> GetClassification(const Context& ctx, std::string_view reference) const;

  // Records `level` (one of the five, exactly) for `reference` as assigned by
  // "api-user" now, and saves the table. When the save fails with enforcement
  // on, the earlier entry (or none) is restored and the error returned; with
  // enforcement off the change is kept in memory and a warning logged. After a
  // start whose existing store file could not be loaded, every save fails, so
  // that file is never overwritten. A change that would make the encoded
  // table larger than the store may be at load is refused in every mode,
  // the table and the file left as they were
  // ("export-control: failed to persist classification for <ref>: export-control: store would exceed <n> bytes").
  Error SetClassification(std::string_view reference, std::string_view level, std::string_view reason);

  // The ledger's answers, else demonstration data (isDemo). Never fail.
  Result<Answer<List<FederationScope>>> GetFederationScope(const Context& ctx, std::string_view reference) const;
  Result<Answer<List<AuditEntry>>> GetAuditTrail(const Context& ctx, std::string_view reference) const;
  // The ledger's list; never the table's entries.
  Result<Answer<List<ImageClassificationSummary>>> GetAllClassifications(const Context& ctx) const;

  // No error: the deploy may go on. Otherwise the refusal text for the user.
  Error CheckDeployAllowed(std::string_view reference) const;

 private:
  // The one-classification ledger read.
  Result<Classification> ledgerClassification(const Context& ctx, std::string_view reference) const;
  // The table's entry, copied out under the read lock.
  std::optional<Classification> tableEntry(std::string_view reference) const;
  // Writes `encoded` as the store; changeMu_ is held.
  Error save(std::string_view encoded) const;

  std::shared_ptr<const platform::settings::Source> settings_;
  platform::Clock clock_;
  std::unique_ptr<compliance::LedgerClient> ledger_;
  const std::string storePath_;  // empty: memory only
  const bool storeLoaded_;       // false: the file exists but could not be read at start
  const std::size_t maxStoreBytes_;

  std::mutex changeMu_;           // one change at a time, held across its file write
  mutable std::shared_mutex mu_;  // guards table_, never held across a file write
  Table table_;
};

// Reads JORV_EXPORT_CONTROL_STORE and loads the store (a failure is logged
// and the service starts empty), builds the service's own ledger reader.
// `maxStoreBytes` bounds the store both when loaded and when changed.
// Never fails.
std::unique_ptr<Service> NewService(std::shared_ptr<const platform::settings::Source> settings,
                                    platform::Clock clock = platform::systemClock(),
                                    std::size_t maxStoreBytes = kMaxStoreBytes);

}  // namespace ostrel::exportcontrol
