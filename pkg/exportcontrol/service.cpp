/*
 * Implements Service, which keeps a table of classifications and falls back to demonstration data
 * from demo.hpp when a ledger read fails. mu_ guards the table, changeMu_ lets only one change run
 * at a time, and the service's own LedgerClient does the ledger reads. NewService loads the store
 * once and records whether it loaded, which later decides whether save may write. Reads try the
 * table, then the ledger, then demo data, while the deploy check uses only the table and the
 * ledger and refuses what it cannot classify. SetClassification encodes, size-checks and saves
 * before touching the map, so a change it refuses leaves the table as it was.
 */
#include "pkg/exportcontrol/service.hpp"

#include <mutex>

#include <fmt/format.h>

#include "ledger/ledger/escape.hpp"
#include "pkg/exportcontrol/demo.hpp"
#include "pkg/exportcontrol/enforce.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::exportcontrol {
namespace {

using platform::log::escapeControls;

constexpr std::string_view kLedgerPath = "/api/v1/export-control";

// Builds, for example, kLedgerPath + "/" + the reference passed through ledger::pathSegment +
// "/audit"; the suffix is appended unchanged.
std::string ledgerPath(std::string_view reference, std::string_view suffix = {}) {
  return std::string(kLedgerPath) + "/" + ledger::pathSegment(reference) + std::string(suffix);
}

// A text member of the ledger's object, or "" when absent or of another type.
std::string textMember(const std::map<std::string, ledger::types::Value>& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

}  // namespace

// Stores everything as given; all checks and loading happen in NewService.
Service::Service(std::shared_ptr<const platform::settings::Source> settings, platform::Clock clock,
                 std::unique_ptr<compliance::LedgerClient> ledger, std::string storePath, Table table,
                 bool storeLoaded, std::size_t maxStoreBytes)
    : settings_(std::move(settings)),
      clock_(std::move(clock)),
      ledger_(std::move(ledger)),
      storePath_(std::move(storePath)),
      storeLoaded_(storeLoaded),
      maxStoreBytes_(maxStoreBytes),
      table_(std::move(table)) {}

// The store path is read only here, so changing the setting later has no effect on a running
// service.
std::unique_ptr<Service> NewService(std::shared_ptr<const platform::settings::Source> settings,
                                    platform::Clock clock, std::size_t maxStoreBytes) {
  std::string path = settings->trimmed(kStoreVar);
  Table table;
  // Starts true so a service with no store path is treated as loaded; save then returns no error
  // without writing.
  bool loaded = true;
  if (!path.empty()) {
    auto stored = loadStore(path, maxStoreBytes);
    if (stored) {
      table = std::move(*stored);
    } else {
      // Marks the store as unloaded so save refuses to overwrite the file it could not read.
      loaded = false;
      platform::log::printf(
          "ExportControl: WARNING \xe2\x80\x94 could not load classification store {} ({}); starting empty",
          platform::strfmt::quote(path), escapeControls(stored.error().message()));
    }
  } else if (EnforcementEnabled(*settings)) {
    platform::log::printf(
        "ExportControl: WARNING \xe2\x80\x94 enforcement is ON but {} is unset; classifications are in-memory only "
        "and will be lost on restart",
        kStoreVar);
  }
  auto ledger = compliance::NewLedgerClient(*settings, clock);
  return std::make_unique<Service>(std::move(settings), std::move(clock), std::move(ledger), std::move(path),
                                   std::move(table), loaded, maxStoreBytes);
}

// Severity runs 0 to 4 in the same order as isValidLevel's list, PUBLIC lowest.
std::vector<ClassificationLevel> Service::AvailableLevels() const {
  return {
      {"PUBLIC", "Public", "No export restrictions. Available to all peers and public repositories.", "#22c55e", 0},
      {"INTERNAL", "Internal", "Restricted to organization and trusted partners (trust level \xe2\x89\xa5 4).",
       "#3b82f6", 1},
      {"CUI", "Controlled Unclassified (CUI)",
       "Controlled Unclassified Information per NIST SP 800-171. Requires trust level 5.", "#f59e0b", 2},
      {"CUI-NOFORN", "CUI \xe2\x80\x94 No Foreign Nationals",
       "CUI with NOFORN restriction. No foreign national access permitted.", "#f97316", 3},
      {"ITAR", "ITAR Controlled", "International Traffic in Arms Regulations. US persons only unless TAA approved.",
       "#ef4444", 4},
  };
}

// Returns a copy so the caller never holds a reference into the table after the lock is released.
std::optional<Classification> Service::tableEntry(std::string_view reference) const {
  std::shared_lock lock(mu_);
  auto it = table_.find(reference);
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

// Missing or non-text members become empty strings, so a ledger answer can succeed with an empty
// level.
Result<Classification> Service::ledgerClassification(const Context& ctx, std::string_view reference) const {
  std::map<std::string, ledger::types::Value> obj;
  if (Error err = ledger_->DoGet(ctx, ledgerPath(reference), obj)) return err;
  return Classification{.Level = textMember(obj, "level"),
                        .Category = textMember(obj, "category"),
                        .AssignedBy = textMember(obj, "assignedBy"),
                        .AssignedAt = textMember(obj, "assignedAt"),
                        .Reason = textMember(obj, "reason")};
}

// The lock is scoped to the map access so the ledger read below runs without holding it. An entry
// with an empty level does not count, and the ledger is asked instead.
std::optional<std::string> Service::LookupClassification(std::string_view reference) const {
  {
    std::shared_lock lock(mu_);
    auto it = table_.find(reference);
    if (it != table_.end() && !it->second.Level.empty()) return it->second.Level;
  }
  auto fromLedger = ledgerClassification(Context::background(), reference);
  if (fromLedger && !fromLedger->Level.empty()) return std::move(fromLedger->Level);
  return std::nullopt;
}

// With enforcement off, every reference is allowed and no lookup is made. The trust level and
// US-person flag are read from the settings on each call.
Error Service::CheckDeployAllowed(std::string_view reference) const {
  if (!EnforcementEnabled(*settings_)) return {};
  const std::string_view shown = truncDigest(reference);
  const auto level = LookupClassification(reference);
  // Both a missing entry and an empty level end here, so unclassified images are never deployed
  // while enforcement is on.
  if (!level) {
    return Error(fmt::format(
        "export-control: image {} has no classification; enforcement ({}=on) refuses unclassified images "
        "\xe2\x80\x94 assign a classification (PUBLIC if unrestricted) before deploying",
        shown, kEnforceVar));
  }
  // The stored level text goes to CanAccess as it is; for example, with trust 4 and no US-person
  // flag, CUI is refused with "trust level 4 < required 5 for CUI".
  const Access access = CanAccess(*level, envTrustLevel(*settings_), envUSPerson(*settings_));
  if (access.allowed) return {};
  return Error(
      fmt::format("export-control: deploy of {} image {} refused \xe2\x80\x94 {}", *level, shown, access.reason));
}

// The table entry wins even when its level is empty, and any successful ledger answer is returned
// as real data. Only a failed ledger read leads to the demo path.
Result<Answer<Classification>> Service::GetClassification(const Context& ctx, std::string_view reference) const {
  if (auto entry = tableEntry(reference)) return Answer<Classification>{std::move(*entry), false};
  auto fromLedger = ledgerClassification(ctx, reference);
  if (fromLedger) return Answer<Classification>{std::move(*fromLedger), false};

  platform::log::printf("ExportControl: ledger unavailable ({}), returning demo data for {}",
                        escapeControls(fromLedger.error().message()), escapeControls(truncDigest(reference)));
  const platform::TimePoint now = clock_();
  auto demo = demo::classifications(now);
  if (auto it = demo.find(reference); it != demo.end()) return Answer<Classification>{std::move(it->second), true};
  // A reference not in the demo table gets a PUBLIC record stamped with the current time, still
  // marked as demonstration data.
  return Answer<Classification>{Classification{.Level = "PUBLIC",
                                               .AssignedBy = "system-default",
                                               .AssignedAt = platform::timefmt::formatRFC3339(now),
                                               .Reason = "No classification assigned \xe2\x80\x94 defaulting to PUBLIC"},
                                true};
}

// Runs under changeMu_, so two saves never race on the file.
Error Service::save(std::string_view encoded) const {
  if (storePath_.empty()) return {};
  if (!storeLoaded_) {
    return Error(fmt::format("export-control: store {} was not loaded at start; not overwriting it", storePath_));
  }
  return saveStore(storePath_, encoded);
}

// Validates before locking, so bad input never waits on another change. The timestamp is taken
// before the lock, so it records when the call began.
Error Service::SetClassification(std::string_view reference, std::string_view level, std::string_view reason) {
  if (reference.empty()) return Error("digest is required");
  if (!isValidLevel(level)) return Error("invalid classification level: " + std::string(level));
  Classification next{.Level = std::string(level),
                      .AssignedBy = "api-user",
                      .AssignedAt = platform::timefmt::formatRFC3339(clock_()),
                      .Reason = std::string(reason)};

  // changeMu_ is held until the end, so the encoded table below is still current when the map is
  // updated.
  std::lock_guard changing(changeMu_);
  std::string encoded;
  {
    std::shared_lock lock(mu_);
    // Encodes the table as it would be with the new entry, leaving the map itself unchanged.
    encoded = encodeStore(table_, reference, next);
  }
  const auto refuse = [&](const Error& cause) {
    return Error::withCause(fmt::format("export-control: failed to persist classification for {}: {}",
                                        truncDigest(reference), cause.message()),
                            cause);
  };
  // The next start would refuse a larger store and lose every entry.
  if (encoded.size() > maxStoreBytes_) {
    return refuse(Error(fmt::format("export-control: store would exceed {} bytes", maxStoreBytes_)));
  }
  // Only the file write happens here, with no table lock held, so lookups and deploy checks do not
  // wait on it.
  Error saved = save(encoded);
  // With enforcement on, a change the caller is told failed must not govern deploys.
  if (saved && EnforcementEnabled(*settings_)) return refuse(saved);
  {
    std::unique_lock lock(mu_);
    // Reached on a successful save, or on a failed save with enforcement off; insert_or_assign
    // replaces any earlier entry.
    table_.insert_or_assign(std::string(reference), std::move(next));
  }
  if (!saved) return {};
  platform::log::printf(
      "ExportControl: WARNING \xe2\x80\x94 classification for {} not durably persisted ({}); kept in-memory only",
      escapeControls(truncDigest(reference)), escapeControls(saved.message()));
  return {};
}

Result<Answer<List<FederationScope>>> Service::GetFederationScope(const Context& ctx, std::string_view reference) const {
  // The level used for the policy fallback comes from GetClassification, so it may itself be
  // demonstration data or the PUBLIC default.
  auto classification = GetClassification(ctx, reference);
  if (!classification) return classification.error();
  List<FederationScope> scopes;
  // List stays empty when the ledger answers null, and that answer is returned as real data, not
  // demo data.
  Error err = ledger_->DoGet(ctx, ledgerPath(reference, "/federation"), scopes);
  if (!err) return Answer<List<FederationScope>>{std::move(scopes), false};
  platform::log::printf("ExportControl: federation data unavailable ({}), using policy-based scopes",
                        escapeControls(err.message()));
  // demo::federationScopes matches the level exactly, so a level text without its own row gets the
  // PUBLIC scopes.
  return Answer<List<FederationScope>>{demo::federationScopes(classification->result.Level), true};
}

Result<Answer<List<AuditEntry>>> Service::GetAuditTrail(const Context& ctx, std::string_view reference) const {
  List<AuditEntry> trail;
  // Unlike the federation read, no classification lookup is made first; the audit fallback depends
  // only on the reference and the clock.
  Error err = ledger_->DoGet(ctx, ledgerPath(reference, "/audit"), trail);
  if (!err) return Answer<List<AuditEntry>>{std::move(trail), false};
  platform::log::printf("ExportControl: audit trail unavailable ({}), returning demo data",
                        escapeControls(err.message()));
  return Answer<List<AuditEntry>>{demo::auditTrail(reference, clock_()), true};
}

Result<Answer<List<ImageClassificationSummary>>> Service::GetAllClassifications(const Context& ctx) const {
  List<ImageClassificationSummary> images;
  // Reads the base path with no reference, and entries set only through SetClassification do not
  // appear in this list.
  Error err = ledger_->DoGet(ctx, kLedgerPath, images);
  if (!err) return Answer<List<ImageClassificationSummary>>{std::move(images), false};
  platform::log::printf("ExportControl: classification list unavailable ({}), returning demo data",
                        escapeControls(err.message()));
  return Answer<List<ImageClassificationSummary>>{demo::images(clock_()), true};
}

}  // namespace ostrel::exportcontrol
