/*
 * Gives the recording server fixed 201 JSON replies at both attestation paths, and reads recorded
 * request bodies back as decoded JSON.
 */
#include "tests/doubles/attestation_ledger.hpp"

namespace ostrel::tests::doubles {

AttestationLedger::AttestationLedger() {
  server.replyJson("POST", "/v1/attest", 201, R"({"id":"a1"})");
  server.replyJson("POST", "/v1/attestations", 201, R"({"id":"l1"})");
}

std::vector<platform::json::Value> AttestationLedger::bodies(std::string_view path) const {
  std::vector<platform::json::Value> out;
  for (const auto& r : server.requestsTo(path)) out.push_back(platform::json::decodeBody(r.body).value());
  return out;
}

}  // namespace ostrel::tests::doubles
