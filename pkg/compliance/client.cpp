/*
 * Implements LedgerClient's reads. Plain reads build base URL plus path, send an unauthenticated
 * GET through the bounded HTTP client, and decode the 200 body with DoGet. Client reads go to the
 * ledger SDK client, which holds the API key, each under the caller's context cut to 15 s by
 * readContext. adaptAttestation turns an SDK attestation into the record the views use.
 */
#include "pkg/compliance/client.hpp"

#include <fmt/format.h>

#include "ledger/ledger/escape.hpp"
#include "platform/context/context.hpp"

namespace ostrel::compliance {
namespace {

// One client read: the caller's context, at most 15 s.
Context readContext(const Context& ctx) { return ctx.withTimeout(kLedgerTimeout); }

}  // namespace

LedgerSettings LedgerSettings::read(const platform::settings::Source& source) {
  return {.baseURL = source.text("LEDGER_URL", kDefaultLedgerURL), .apiKey = source.text("LEDGER_API_KEY")};
}

// Both HTTP clients get the 15 s timeout. The plain client truncates bodies at 10 MiB and keeps
// error text to 4,096 bytes. baseURL_ is declared, and so initialised, before sdk_, which reads it
// after settings.baseURL has been moved out.
LedgerClient::LedgerClient(LedgerSettings settings, platform::Clock clock)
    : baseURL_(std::move(settings.baseURL)),
      http_(platform::httpclient::ClientOptions{.timeout = kLedgerTimeout,
                                                .maxBody = kMaxLedgerBody,
                                                .truncateBody = true,
                                                .maxErrorBody = kMaxLedgerErrorText,
                                                .followRedirects = true}),
      sdk_(ledger::NewHTTPClient(baseURL_, std::move(settings.apiKey), {ledger::WithTimeout(kLedgerTimeout)})),
      clock_(std::move(clock)) {}

std::unique_ptr<LedgerClient> NewLedgerClient(const platform::settings::Source& source, platform::Clock clock) {
  return std::make_unique<LedgerClient>(LedgerSettings::read(source), std::move(clock));
}

Result<std::string> LedgerClient::getBody(const Context& ctx, std::string_view path) const {
  platform::httpclient::Request req{.method = "GET", .url = baseURL_ + std::string(path)};
  auto resp = http_.send(ctx, req);
  if (!resp) return Error::withCause("ledger request failed: " + resp.error().message(), resp.error());
  // Any status other than 200 fails, even 201 or 204. A 404 with a 4,100-byte body reports only
  // its first 4,096 bytes.
  if (resp->status != 200) {
    std::string_view text(resp->body);
    return Error(fmt::format("ledger returned {}: {}", resp->status, text.substr(0, kMaxLedgerErrorText)));
  }
  // A body cut at the limit fails to decode.
  return std::move(resp->body);
}

template <class T>
Result<std::vector<T>> LedgerClient::fetchList(const Context& ctx, std::string_view path) const {
  std::vector<T> out;
  // DoGet leaves out untouched on a JSON null, so a null body gives an empty list.
  if (Error err = DoGet(ctx, path, out)) return err;
  return out;
}

Result<std::vector<ledgerManifest>> LedgerClient::fetchManifests(const Context& ctx) const {
  return fetchList<ledgerManifest>(ctx, "/api/v1/manifests");
}
Result<std::vector<ledgerAttestation>> LedgerClient::fetchAttestations(const Context& ctx) const {
  return fetchList<ledgerAttestation>(ctx, "/api/v1/attestations");
}
Result<std::vector<ledgerVulnerability>> LedgerClient::fetchAllVulnerabilities(const Context& ctx) const {
  return fetchList<ledgerVulnerability>(ctx, "/api/v1/vulnerabilities");
}
Result<std::vector<ledgerSBOM>> LedgerClient::fetchSBOMs(const Context& ctx) const {
  return fetchList<ledgerSBOM>(ctx, "/api/v1/sboms");
}

Result<std::map<std::string, Value>> LedgerClient::fetchProvenance(const Context& ctx, std::string_view digest) const {
  std::map<std::string, Value> out;
  // pathSegment escapes the digest as one segment, so "a/b" is sent as "a%2Fb" and ".." as
  // "%2E%2E".
  if (Error err = DoGet(ctx, "/api/v1/provenance/" + ledger::pathSegment(digest), out)) return err;
  return out;
}

ledgerAttestation adaptAttestation(const ledger::types::Attestation& a) {
  // verified follows the trust level alone: "prod" and "DEV" count, "" and "dev" do not. The
  // metadata repeats three SDK fields under their SDK names.
  ledgerAttestation out{
      .digest = a.digest,
      .type = a.predicate_type,
      .signer = a.signer_identity,
      .timestamp = a.created_at,
      .verified = !a.trust_level.empty() && a.trust_level != "dev",
      .sections = std::nullopt,
      .metadata = AnyObject::object(),
  };
  out.metadata["trust_level"] = a.trust_level;
  out.metadata["subject_digest"] = a.subject_digest;
  out.metadata["signer_identity"] = a.signer_identity;
  return out;
}

Result<std::optional<ledgerAttestation>> LedgerClient::fetchAttestation(const Context& ctx, std::string_view digest) const {
  // Asks for one attestation at offset 0, which the request shows as limit=1 and offset=0 next to
  // the digest.
  auto list = sdk_->ListAttestations(readContext(ctx), digest, 1, 0);
  if (!list) return list.error();
  // An empty list is an error, while a null first entry gives an empty result with no error.
  if (list->empty()) return Error("ledger: no attestation found for " + std::string(digest));
  if (!list->front()) return std::optional<ledgerAttestation>{};
  return std::optional<ledgerAttestation>{adaptAttestation(*list->front())};
}

// The graph reads pass the SDK's result and errors on unchanged.
Result<ledger::types::ProvenanceGraph> LedgerClient::FetchProvenanceGraph(const Context& ctx, std::string_view digest) const {
  return sdk_->GetProvenanceGraph(readContext(ctx), digest);
}

Result<ledger::types::ProvenanceGraph> LedgerClient::FetchWorkloadProvenanceGraph(const Context& ctx,
                                                                          std::string_view workloadID) const {
  return sdk_->GetWorkloadProvenanceGraph(readContext(ctx), workloadID);
}

}  // namespace ostrel::compliance
