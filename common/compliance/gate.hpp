// The start-up compliance gate: with JORV_COMPLIANCE_MODE=enforce the server
// must not run unless the endpoints that receive its provenance records are
// configured and answer.
//
// An endpoint passes when an HTTP GET of "<endpoint without trailing '/'>/"
// gets any reply (any status) within 5 seconds. Nothing here reads a setting
// beyond JORV_COMPLIANCE_MODE while the gate is off, and nothing keeps state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"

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

// True when JORV_COMPLIANCE_MODE, trimmed, is exactly "enforce".
bool IsActive();

// No-op while the gate is off. Otherwise the endpoint (trimmed) must be set
// and answer the probe. Credentials in the endpoint never appear in Reason.
std::optional<ErrEnforced> CheckEnforce(std::string_view service, std::string_view envKey, std::string_view endpoint);

// GET "<endpoint without trailing '/'>/"; any HTTP reply is success.
platform::Error probeEndpoint(std::string_view endpoint, std::chrono::milliseconds timeout);

// The start-up check of both roads: JORV_OSTREL_TL_URL always, and with
// `requireLedgerURL` (the HTTP road) LEDGER_URL, else TESSARYLEDGER_URL,
// reported as LEDGER_URL. Returns the first refusal.
std::optional<ErrEnforced> checkComplianceEnforce(bool requireLedgerURL);

// Writes "compliance_violation=true: refusing to start: <text>" and a line
// break to standard error and ends the process with status 2.
[[noreturn]] void failComplianceAndExit(const ErrEnforced& err);

}  // namespace ostrel::compliance
