// A double of the audit ledger's read side for the compliance, provenance and
// export-control views, on the test kit's recording server. It serves a fixed
// fixture of four images (plain lists, per-digest provenance documents,
// attestations, canonical graphs, export-control records), or plays a ledger
// that answers every read with 404, 500 or JSON null.
//
//   LedgerDouble ledger;                         // the fixture
//   ... LEDGER_URL=ledger.url() ...
//   ledger.server().requestsTo("/api/v1/manifests").size();
//   LedgerDouble down(LedgerDouble::Mode::serverError);
//   closedLedgerURL();                           // a ledger that is not there
#pragma once

#include <string>
#include <string_view>

#include "tests/kit/recording_server.hpp"

namespace ostrel::tests::doubles {

class LedgerDouble {
 public:
  enum class Mode {
    fixture,      // the fixture below
    notFound,     // 404 "not found" to every request
    serverError,  // 500 "ledger exploded" to every request
    null,         // 200 JSON null to every request
  };

  // The fixture's four images, in the manifest list's order:
  //   web:1.0     attested, SBOM, no scan                      verified, 100
  //   api:2.0     attested, no SBOM, 5 high                    attested, 60
  //   worker:3.1  attested, no SBOM, 1 critical                blocked, 65
  //   batch:0.9   not attested, SBOM, 1 high, scan undated     unverified, 65
  static constexpr std::string_view kWeb = "sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  static constexpr std::string_view kAPI = "sha256:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  static constexpr std::string_view kWorker = "sha256:cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc";
  static constexpr std::string_view kBatch = "sha256:dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd";
  // The workload whose canonical graph the fixture holds.
  static constexpr std::string_view kWorkload = "wl-web";

  explicit LedgerDouble(Mode mode = Mode::fixture);

  std::string url() const { return server_.url(); }
  kit::RecordingServer& server() { return server_; }

 private:
  kit::RecordingServer server_;
};

// "http://127.0.0.1:<port>" of a port that was closed a moment ago.
std::string closedLedgerURL();

}  // namespace ostrel::tests::doubles
