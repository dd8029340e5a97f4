/*
 * Exercises the VM ledger emitter against a recording HTTP server. It checks which settings build
 * an emitter, the exact fields of the submitted record, and that a refusing or slow ledger only
 * produces a log line. A fixed clock makes the time part of keys and payloads predictable.
 */
#include "cmd/ostrel-api/vm/ledger_records.hpp"

#include <gtest/gtest.h>

#include "ledger/ledger/http_client.hpp"
#include "platform/json/json.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::app::vm {
namespace {

using namespace std::chrono_literals;
using Values = std::map<std::string, std::string, std::less<>>;

// 2026-01-02T03:04:05.5Z
std::chrono::system_clock::time_point fixedNow() {
  // Adding 500ms gives the formatted time a ".5" fraction, which the expected keys and payloads
  // spell out.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)) + 500ms;
}

// The cases are: URL only (no emitter); a blank primary key (no emitter); a blank primary URL
// falling back to a padded secondary one that must be trimmed; and both primaries set.
TEST(VMLedger, SettingsChooseTheLedgerOrNone) {
  tests::kit::RecordingServer ledger;
  const struct {
    Values env;
    bool built;
  } cases[] = {
      {{{"LEDGER_URL", "URL"}}, false},
      {{{"LEDGER_URL", "URL"}, {"LEDGER_API_KEY", "  "}}, false},
      {{{"LEDGER_URL", "  "}, {"TESSARYLEDGER_URL", " URL "}, {"TESSARYLEDGER_API_KEY", "k"}}, true},
      {{{"LEDGER_URL", "URL"}, {"LEDGER_API_KEY", "k"}}, true},
  };
  for (const auto& c : cases) {
    Values env = c.env;
    for (auto& [k, v] : env) {
      // "URL" is replaced inside the padded value by the server's real address, so the spaces
      // around it survive and trimming is still exercised.
      if (auto at = v.find("URL"); at != std::string::npos) v.replace(at, 3, ledger.url());
    }
    auto emitter = newVMTLEmitter(platform::settings::Values(env));
    EXPECT_EQ(emitter != nullptr, c.built);
    if (emitter) {
      // The canned 201 reply is armed before each emit, so every built emitter sees an accepting
      // ledger.
      ledger.replyJson("POST", "/v1/artifacts", 201, R"({"digest":"sha256:x"})");
      bool sent = false;
      emitter->emitVMAction({.vmName = "web", .action = "stop"}, &sent);
      EXPECT_TRUE(sent);
    }
  }
  // Two of the four cases build an emitter and each sends one request, so the server must have
  // seen exactly two.
  EXPECT_EQ(ledger.count(), 2u);
}

TEST(VMLedger, RecordCarriesKeyLabelsAndPayload) {
  tests::kit::RecordingServer ledger;
  ledger.replyJson("POST", "/v1/artifacts", 201, R"({"digest":"sha256:x"})");
  VMLedger emitter(ledger::NewHTTPClient(ledger.url(), "k"), 10s, fixedNow);

  // The first case sets every field. The second leaves engine, image, actor and tenant empty: they
  // drop out of the payload, but their labels stay as empty strings, and snapshot appears only in
  // the payload.
  const struct {
    VMActionDoc doc;
    std::string key, sourceImage, payload;
    std::string engineLabel;
  } cases[] = {
      {{.vmName = "web", .action = "create", .engine = "qemu", .image = "img:1", .opId = "op-1", .actor = "ostrel-api",
        .tenant = "ostrel-dev"},
       "vm:web:create:2026-01-02T03:04:05.5Z",
       "img:1",
       R"({"vm_name":"web","action":"create","engine":"qemu","image":"img:1","op_id":"op-1","actor":"ostrel-api","tenant":"ostrel-dev","occurred_at":"2026-01-02T03:04:05.5Z"})",
       "qemu"},
      {{.vmName = "web", .action = "snapshot", .opId = "op-2", .snapshot = "nightly"},
       "vm:web:snapshot:2026-01-02T03:04:05.5Z",
       "",
       R"({"vm_name":"web","action":"snapshot","op_id":"op-2","snapshot":"nightly","occurred_at":"2026-01-02T03:04:05.5Z"})",
       ""},
  };
  for (const auto& c : cases) {
    ledger.clearRequests();
    bool sent = false;
    EXPECT_EQ(emitter.emitVMAction(c.doc, &sent), c.key);
    EXPECT_TRUE(sent);
    ASSERT_EQ(ledger.count(), 1u);
    const auto req = ledger.requests()[0];
    // The request must carry the bearer key given to the client and the compliance-label artifact
    // type.
    EXPECT_EQ(req.headers.get("Authorization"), "Bearer k");
    EXPECT_EQ(req.headers.get("X-Artifact-Type"), "compliance-label");
    auto body = platform::json::decodeBody(req.body);
    ASSERT_TRUE(body && body->is_object()) << req.body;
    EXPECT_EQ((*body)["manifest_digest"], c.key);
    EXPECT_EQ(body->value("source_image", ""), c.sourceImage);
    // The emitter never sets signer_identity or producer_version, so neither may appear in the
    // body.
    EXPECT_FALSE(body->contains("signer_identity"));
    EXPECT_FALSE(body->contains("producer_version"));
    EXPECT_EQ((*body)["producer"], "jorvvisor-vm");
    EXPECT_EQ((*body)["metadata"]["payload"], c.payload);
    const auto& labels = (*body)["labels"];
    // All six labels are present in both cases, even when their values are empty.
    EXPECT_EQ(labels.size(), 6u);
    EXPECT_EQ(labels["vm.name"], c.doc.vmName);
    EXPECT_EQ(labels["vm.action"], c.doc.action);
    EXPECT_EQ(labels["vm.engine"], c.engineLabel);
    EXPECT_EQ(labels["vm.op_id"], c.doc.opId);
    EXPECT_EQ(labels["vm.actor"], c.doc.actor);
    EXPECT_EQ(labels["vm.tenant"], c.doc.tenant);
  }
}

TEST(VMLedger, RefusingOrSilentLedgerOnlyLogs) {
  tests::kit::RecordingServer ledger;
  // One reply refuses with a 500. The other answers after a 5s delay, well past the 300ms client
  // and emitter timeouts.
  const tests::kit::CannedReply replies[] = {{.status = 500, .body = "no"}, {.delay = 5s}};
  for (const auto& reply : replies) {
    ledger.reply("POST", "/v1/artifacts", reply);
    VMLedger emitter(ledger::NewHTTPClient(ledger.url(), "k", {ledger::WithTimeout(300ms)}), 300ms, fixedNow);
    tests::kit::LogCapture log;
    // Preset to true, to show that a failed emit resets it to false.
    bool sent = true;
    EXPECT_EQ(emitter.emitVMAction({.vmName = "web", .action = "stop"}, &sent), "vm:web:stop:2026-01-02T03:04:05.5Z");
    EXPECT_FALSE(sent);
    EXPECT_NE(log.text().find("vm-ledger: TL emission failed (non-fatal) vm=web action=stop err="), std::string::npos)
        << log.text();
  }
  // With a null emitter nothing is sent and nothing is logged; the call only has to return.
  anchorVMAction(nullptr, {.vmName = "web", .action = "stop"});  // no ledger: nothing to do
}

}  // namespace
}  // namespace ostrel::app::vm
