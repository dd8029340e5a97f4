// One audit-ledger record per VM change (create, snapshot, delete and the
// power actions), producer "jorvvisor-vm", sent before the route answers.
//
// The record's key, "vm:<name>:<action>:<occurred_at>", is its
// manifest_digest; its six labels vm.name, vm.action, vm.engine, vm.op_id,
// vm.actor and vm.tenant are always present (empty text when unset); the
// document itself is metadata["payload"]. A record that fails is logged
// ("vm-ledger: TL emission failed (non-fatal) ...") and lost: the change has
// happened and the route's reply does not depend on the ledger.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ledger/ledger/client.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::vm {

// The document of one change; occurred_at is stamped when it is emitted.
struct VMActionDoc {
  std::string vmName;
  std::string action;
  std::string engine{};  // create: the VM engine; otherwise the registry kind ("vm") or ""
  std::string image{};   // create only
  std::string opId{};
  std::string actor{};
  std::string tenant{};
  std::string snapshot{};  // snapshot only
};

// The emitter over the ledger client; one per process (App::vmLedger).
class VMLedger {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  VMLedger(std::shared_ptr<const ledger::Client> client, std::chrono::milliseconds timeout = std::chrono::seconds(10),
           Now now = std::chrono::system_clock::now);

  // Builds the record of `doc` now and submits it under a deadline of its own
  // (not the request's). Returns the record key; `sent` tells whether the
  // ledger accepted it.
  std::string emitVMAction(VMActionDoc doc, bool* sent = nullptr) const;

 private:
  std::shared_ptr<const ledger::Client> client_;
  std::chrono::milliseconds timeout_;
  Now now_;
};

// The emitter of LEDGER_URL (else TESSARYLEDGER_URL) and LEDGER_API_KEY
// (else TESSARYLEDGER_API_KEY), each trimmed, a blank value counting as
// unset; none when either is empty. Read once, at start-up.
std::unique_ptr<const VMLedger> newVMTLEmitter(const platform::settings::Source& settings,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The routes' one entry point: emits `doc` through `emitter` when there is
// one; without it nothing is sent or logged.
void anchorVMAction(const VMLedger* emitter, VMActionDoc doc);

}  // namespace ostrel::app::vm
