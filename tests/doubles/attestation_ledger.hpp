// The audit ledger's attestation endpoints as a test double: 201 at
// /v1/attest (AI-action envelopes) and /v1/attestations (the older
// tool-invoked envelopes), every request recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::tests::doubles {

class AttestationLedger {
 public:
  AttestationLedger();
  std::string url() const { return server.url(); }
  // The decoded bodies received at `path` so far.
  std::vector<platform::json::Value> bodies(std::string_view path = "/v1/attest") const;

  kit::RecordingServer server;  // for other replies and the raw requests
};

}  // namespace ostrel::tests::doubles
