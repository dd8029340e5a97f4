// A double of the Corvel build-and-publish service on the test kit's
// recording server. POST /api/v1/prepare checks "Authorization: Bearer
// <token>" (401 otherwise) and "Content-Type: application/json" (415
// otherwise) and answers as scripted; the Actions paths (validate, runs) are
// scripted on server() directly. Every request is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "tests/kit/recording_server.hpp"

namespace ostrel::tests::doubles {

enum class PrepareScript {
  succeeded,        // "succeeded", kDigest, a "cosign" signature
  succeededCaps,    // "SUCCEEDED", otherwise as succeeded
  stubFormat,       // format "stub"
  stubCaps,         // format "STUB"
  blankFormat,      // format "  "
  noSignature,      // no signature member
  noDigest,         // signed, no manifestDigest
  failedWithError,  // "failed", error "quota exceeded"
  failedNoError,    // "failed", no error
  status500,        // 500 with a JSON body
  notJson,          // 200 "not json"
  oversized,        // 200, a result whose first member runs past 1 MiB
  slow,             // answers succeeded after `slowFor`
  dashDigest,       // succeeded with the digest "--privileged"
};

class CorvelDouble {
 public:
  static constexpr const char* kDigest = "sha256:5f0c2b1e9d8a7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2b";

  explicit CorvelDouble(std::string token = "corvel-t");

  void script(PrepareScript s) { script_ = s; }
  void slowFor(std::chrono::milliseconds d) { slow_ = d; }

  // The bodies of the prepares received, in order.
  std::vector<std::string> prepareBodies() const;

  kit::RecordingServer& server() { return server_; }
  std::string url() const { return server_.url(); }

 private:
  std::string token_;
  std::atomic<PrepareScript> script_{PrepareScript::succeeded};
  std::atomic<std::chrono::milliseconds> slow_{std::chrono::milliseconds(3000)};
  kit::RecordingServer server_;
};

}  // namespace ostrel::tests::doubles
