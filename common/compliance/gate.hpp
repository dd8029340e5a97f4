// The start-up compliance gate: with JORV_COMPLIANCE_MODE=enforce the server
// must not run unless the endpoints that receive its provenance records are
// configured and answer.
//
// An endpoint passes when an HTTP GET of "<endpoint without trailing '/'>/"
// gets any reply (any status) within 5 seconds. Nothing here keeps state or
// ends the process: the caller decides what a refusal means.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::compliance {

// A refused start.
struct ErrEnforced {
  std::string Service;         // the component that cannot emit its records
  std::string EndpointEnvKey;  // the setting to fix
  std::string Reason;

  // "compliance: JORV_COMPLIANCE_MODE=enforce but <Service> cannot emit
  // provenance: <Reason> (set <EndpointEnvKey>)".
  std::string text() const;
};

inline constexpr std::chrono::seconds kProbeTimeout{5};

struct GateSettings {
  bool enforce = false;   // JORV_COMPLIANCE_MODE, trimmed, is exactly "enforce"
  std::string tlURL;      // JORV_OSTREL_TL_URL
  std::string ledgerURL;  // LEDGER_URL, else TESSARYLEDGER_URL

  static GateSettings read(const platform::settings::Source& source);
};

// No-op while the gate is off. Otherwise the endpoint (trimmed) must be set
// and answer the probe. Credentials in the endpoint never appear in Reason.
std::optional<ErrEnforced> CheckEnforce(const GateSettings& settings, std::string_view service, std::string_view envKey,
                                        std::string_view endpoint);

// GET "<endpoint without trailing '/'>/"; any HTTP reply is success.
platform::Error probeEndpoint(std::string_view endpoint, std::chrono::milliseconds timeout);

// The start-up check of both roads: the TL URL always, and with
// `requireLedgerURL` (the HTTP road) the ledger URL, reported as LEDGER_URL.
// Returns the first refusal.
std::optional<ErrEnforced> checkComplianceEnforce(const GateSettings& settings, bool requireLedgerURL);

// The line a refused start writes to standard error (the process then ends
// with status 2): "compliance_violation=true: refusing to start: <text>" and
// a line break.
std::string refusalLine(const ErrEnforced& err);

}  // namespace ostrel::compliance
