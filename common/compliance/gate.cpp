#include "common/compliance/gate.hpp"

#include <cstdio>
#include <cstdlib>

#include "ledger/ledger/escape.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::compliance {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string ErrEnforced::text() const {
  return "compliance: JORV_COMPLIANCE_MODE=enforce but " + Service + " cannot emit provenance: " + Reason + " (set " +
         EndpointEnvKey + ")";
}

bool IsActive() { return platform::strfmt::trimSpace(env("JORV_COMPLIANCE_MODE")) == "enforce"; }

platform::Error probeEndpoint(std::string_view endpoint, std::chrono::milliseconds timeout) {
  std::string url(endpoint);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url.push_back('/');
  // The body is closed unread: keep only a byte of it.
  platform::httpclient::Client client({.timeout = timeout, .maxBody = 1, .truncateBody = true, .followRedirects = true});
  auto reply = client.send(platform::Context::background(), {.method = "GET", .url = url});
  return reply ? platform::Error() : reply.error();
}

std::optional<ErrEnforced> CheckEnforce(std::string_view service, std::string_view envKey, std::string_view endpoint) {
  if (!IsActive()) return std::nullopt;
  ErrEnforced refusal{std::string(service), std::string(envKey), ""};
  std::string_view trimmed = platform::strfmt::trimSpace(endpoint);
  if (trimmed.empty()) {
    refusal.Reason = std::string(envKey) + " is unset or empty";
    return refusal;
  }
  if (auto err = probeEndpoint(trimmed, kProbeTimeout)) {
    std::string probed(trimmed);
    while (!probed.empty() && probed.back() == '/') probed.pop_back();
    std::string cause = ledger::redactURLIn(err.message(), probed + "/");
    refusal.Reason = std::string(envKey) + "=" + ledger::redactURL(trimmed) + " is unreachable: " + cause;
    return refusal;
  }
  return std::nullopt;
}

std::optional<ErrEnforced> checkComplianceEnforce(bool requireLedgerURL) {
  if (!IsActive()) return std::nullopt;
  if (auto err = CheckEnforce("jorvostrel-mcp", "JORV_OSTREL_TL_URL", env("JORV_OSTREL_TL_URL"))) return err;
  if (requireLedgerURL) {
    std::string ledgerURL = env("LEDGER_URL");
    if (ledgerURL.empty()) ledgerURL = env("TESSARYLEDGER_URL");
    if (auto err = CheckEnforce("jorvostrel-vibe", "LEDGER_URL", ledgerURL)) return err;
  }
  return std::nullopt;
}

void failComplianceAndExit(const ErrEnforced& err) {
  std::string line = "compliance_violation=true: refusing to start: " + err.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace ostrel::compliance
