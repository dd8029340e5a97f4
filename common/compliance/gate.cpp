#include "common/compliance/gate.hpp"

#include "ledger/ledger/escape.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::compliance {
std::string ErrEnforced::text() const {
  return "compliance: JORV_COMPLIANCE_MODE=enforce but " + Service + " cannot emit provenance: " + Reason + " (set " +
         EndpointEnvKey + ")";
}

GateSettings GateSettings::read(const platform::settings::Source& source) {
  return GateSettings{.enforce = source.trimmed("JORV_COMPLIANCE_MODE") == "enforce",
                      .tlURL = source.text("JORV_OSTREL_TL_URL"),
                      .ledgerURL = source.text("LEDGER_URL", source.text("TESSARYLEDGER_URL"))};
}

platform::Error probeEndpoint(std::string_view endpoint, std::chrono::milliseconds timeout) {
  std::string url(endpoint);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url.push_back('/');
  // The body is closed unread: keep only a byte of it.
  platform::httpclient::Client client({.timeout = timeout, .maxBody = 1, .truncateBody = true, .followRedirects = true});
  auto reply = client.send(platform::Context::background(), {.method = "GET", .url = url});
  return reply ? platform::Error() : reply.error();
}

std::optional<ErrEnforced> CheckEnforce(const GateSettings& settings, std::string_view service, std::string_view envKey,
                                        std::string_view endpoint) {
  if (!settings.enforce) return std::nullopt;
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

std::optional<ErrEnforced> checkComplianceEnforce(const GateSettings& settings, bool requireLedgerURL) {
  if (!settings.enforce) return std::nullopt;
  if (auto err = CheckEnforce(settings, "jorvostrel-mcp", "JORV_OSTREL_TL_URL", settings.tlURL)) return err;
  if (requireLedgerURL) {
    if (auto err = CheckEnforce(settings, "jorvostrel-vibe", "LEDGER_URL", settings.ledgerURL)) return err;
  }
  return std::nullopt;
}

std::string refusalLine(const ErrEnforced& err) {
  return "compliance_violation=true: refusing to start: " + err.text() + "\n";
}

}  // namespace ostrel::compliance
