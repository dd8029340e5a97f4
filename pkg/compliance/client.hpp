// LedgerClient: the read side of the audit ledger for the compliance,
// provenance and export-control views.
//
// Plain reads are unauthenticated GETs of base URL + path (plain
// concatenation: a base URL ending in '/' gives "//api"), 15 s each, that
// count only status 200 as success:
//   "ledger request failed: <cause>"           transport failure or time-out, also one
//                                              that cuts a reply's body short
//   "ledger returned <status>: <body>"         any other status; the first 4,096 bytes of the body
//   "failed to decode ledger response: <cause>" not JSON of the target's shape, or a body over 10 MiB
// The client reads go through the audit-ledger client with the API key. Every
// read runs under the caller's context cut to 15 s: a request's deadline or a
// client that leaves ends it.
//
// The client also holds the two 30-second caches of the compliance views
// (the dashboard and the image list), generic over the cached record. Their
// one reader-writer lock is held only to copy a value in or out, never during
// a ledger call or while a view is built.
//
// Settings are fixed at construction. Safe for concurrent use.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger/http_client.hpp"
#include "ledger/types/codec.hpp"
#include "ledger/types/records.hpp"
#include "pkg/compliance/records.hpp"
#include "platform/clock/clock.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::compliance {

using platform::Context;
using platform::Error;
using platform::Result;

inline constexpr std::string_view kDefaultLedgerURL = "http://localhost:8083";
inline constexpr std::chrono::seconds kLedgerTimeout{15};
inline constexpr std::size_t kMaxLedgerBody = 10u << 20;
inline constexpr std::size_t kMaxLedgerErrorText = 4096;
inline constexpr std::chrono::seconds kCacheTTL{30};

struct LedgerSettings {
  std::string baseURL;  // LEDGER_URL verbatim, else kDefaultLedgerURL
  std::string apiKey;   // LEDGER_API_KEY, may be empty

  // Reads only these two names; the TESSARYLEDGER_* fallbacks are not consulted.
  static LedgerSettings read(const platform::settings::Source& source);
};

// The views whose values the client caches.
enum class CachedView { dashboard, images };

class LedgerClient {
 public:
  // Contacts nothing. `clock` ages the cache entries.
  explicit LedgerClient(LedgerSettings settings, platform::Clock clock = platform::systemClock());

  const std::string& baseURL() const { return baseURL_; }

  // One plain read of `path`, decoded into `target` (JSON null leaves it as it is).
  template <class T>
  Error DoGet(const Context& ctx, std::string_view path, T& target) const {
    auto body = getBody(ctx, path);
    if (!body) return body.error();
    auto decoded = ledger::types::decodeJSON<T>(*body);
    if (!decoded) return Error::withCause("failed to decode ledger response: " + decoded.error().message(), decoded.error());
    target = std::move(*decoded);
    return {};
  }

  // Plain reads; a body of null gives an empty list.
  Result<std::vector<ledgerManifest>> fetchManifests(const Context& ctx) const;
  Result<std::vector<ledgerAttestation>> fetchAttestations(const Context& ctx) const;
  Result<std::vector<ledgerVulnerability>> fetchAllVulnerabilities(const Context& ctx) const;
  Result<std::vector<ledgerSBOM>> fetchSBOMs(const Context& ctx) const;
  // The per-digest provenance document; the digest is one escaped path segment.
  Result<std::map<std::string, Value>> fetchProvenance(const Context& ctx, std::string_view digest) const;

  // Client reads. fetchAttestation: the newest attestation of `digest`
  // ("ledger: no attestation found for <digest>" when the list is empty; none
  // and no error when its first entry is null).
  Result<std::optional<ledgerAttestation>> fetchAttestation(const Context& ctx, std::string_view digest) const;
  Result<ledger::types::ProvenanceGraph> FetchProvenanceGraph(const Context& ctx, std::string_view digest) const;
  Result<ledger::types::ProvenanceGraph> FetchWorkloadProvenanceGraph(const Context& ctx,
                                                                      std::string_view workloadID) const;

  // The cache protocol. `cached` returns the value stored for `view` when it
  // is fresh (stored less than 30 s ago) and present, else null; a list (any
  // value with empty()) that is empty is never served. `storeCached` replaces
  // the entry and stamps it now; the later of two stores wins. Each view is
  // always used with the same T; another T reads as a miss.
  template <class T>
  std::shared_ptr<const T> cached(CachedView view) const {
    std::shared_lock lock(mu_);
    const Entry& e = entry(view);
    const auto* value = std::any_cast<std::shared_ptr<const T>>(&e.value);
    if (value == nullptr || *value == nullptr || clock_() - e.storedAt >= kCacheTTL) return nullptr;
    if constexpr (requires(const T& t) { t.empty(); }) {
      if ((*value)->empty()) return nullptr;
    }
    return *value;
  }
  template <class T>
  void storeCached(CachedView view, std::shared_ptr<const T> value) {
    const platform::TimePoint now = clock_();
    std::unique_lock lock(mu_);
    Entry& e = entry(view);
    e.value = std::move(value);
    e.storedAt = now;
  }

 private:
  struct Entry {
    std::any value;  // std::shared_ptr<const T>
    platform::TimePoint storedAt{};
  };

  // The body of a 200 reply to GET base URL + path.
  Result<std::string> getBody(const Context& ctx, std::string_view path) const;
  template <class T>
  Result<std::vector<T>> fetchList(const Context& ctx, std::string_view path) const;

  Entry& entry(CachedView view) { return view == CachedView::dashboard ? dashboard_ : images_; }
  const Entry& entry(CachedView view) const { return view == CachedView::dashboard ? dashboard_ : images_; }

  std::string baseURL_;
  platform::httpclient::Client http_;
  std::shared_ptr<const ledger::Client> sdk_;
  platform::Clock clock_;

  mutable std::shared_mutex mu_;  // guards the two entries and nothing else
  Entry dashboard_;
  Entry images_;
};

std::unique_ptr<LedgerClient> NewLedgerClient(const platform::settings::Source& source,
                                              platform::Clock clock = platform::systemClock());

// An attestation of the audit-ledger client in the views' form: verified
// exactly when the trust level is neither empty nor "dev" (case-sensitive).
ledgerAttestation adaptAttestation(const ledger::types::Attestation& a);

}  // namespace ostrel::compliance
