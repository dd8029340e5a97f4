// The execution-mode toggle: preflight, stop, snapshot, recreate, start.
//
//   outcome                    status afterwards   mode afterwards  phases ends with
//   preflight fails            unchanged           unchanged        preflight:fail
//   stop update fails          as the update left  unchanged        stop:error
//   suit or snapshot fails     "running" (rolled)  unchanged        snapshot:error
//   node toggle / mode fails   "running" (rolled)  unchanged        recreate:error
//   start update fails         "stopped"           target           start:error (committed)
//   success                    "running"           target           start:ok (committed)
//
// With a node agent the node captures a suit before the snapshot row is
// written and moves the workload after it; without one only the records
// change and the result is a demonstration. The roll back runs under its own
// deadline, detached from the request, so a request whose deadline an agent
// call used up still gets its instance marked running again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "pkg/desktop/store.hpp"
#include "platform/log/log.hpp"
#include "platform/proc/look_path.hpp"
#include "platform/proc/proc.hpp"

namespace ostrel::desktop {

using platform::Error;

class Store::ToggleLock {
 public:
  // Waits for an earlier toggle of the instance to end, until `ctx`'s deadline.
  ToggleLock(Store& store, const platform::Context& ctx, const std::string& instanceID)
      : store_(store), instanceID_(instanceID) {
    std::unique_lock lock(store_.togglesMu_);
    auto free = [this] { return !store_.toggling_.contains(instanceID_); };
    const auto deadline = ctx.deadline();
    held_ = deadline ? store_.toggleEnded_.wait_until(lock, *deadline, free) : (store_.toggleEnded_.wait(lock, free), true);
    if (held_) store_.toggling_.insert(instanceID_);
  }
  ~ToggleLock() {
    if (!held_) return;
    {
      std::lock_guard lock(store_.togglesMu_);
      store_.toggling_.erase(instanceID_);
    }
    store_.toggleEnded_.notify_all();
  }
  ToggleLock(const ToggleLock&) = delete;
  ToggleLock& operator=(const ToggleLock&) = delete;
  bool held() const { return held_; }

 private:
  Store& store_;
  const std::string& instanceID_;
  bool held_ = false;
};

void Store::rollBack(const std::string& instanceID) const {
  const auto ctx = platform::Context::background().withTimeout(options_.rollbackTimeout);
  if (Error err = UpdateInstance(ctx, instanceID, {.status = "running"})) {
    platform::log::printf("desktop: roll back of instance {} to running failed: {}", instanceID, err.message());
  }
}

CommitOutcome Store::CommitMode(const platform::Context& ctx, const std::string& instanceID,
                                const std::string& fromMode, const std::string& toMode) {
  if (toMode != "container" && toMode != "vm") {
    return {std::nullopt, Error("desktop: invalid target execution mode \"" + toMode + "\" (want container|vm)")};
  }
  if (fromMode == toMode) {
    return {std::nullopt, Error("desktop: instance " + instanceID + " is already in " + toMode + " mode")};
  }
  ToggleLock lock(*this, ctx, instanceID);
  if (!lock.held()) return {std::nullopt, Error("desktop: instance " + instanceID + ": another toggle is still running")};

  CommitOutcome out{CommitModeResult{.instance_id = instanceID, .from_mode = fromMode, .to_mode = toMode}, {}};
  CommitModeResult& res = *out.result;
  auto fail = [&](std::string phase, Error err) {
    res.phases.push_back(std::move(phase));
    out.error = std::move(err);
    return std::move(out);
  };

  if (Error err = hostCapCheck_ ? hostCapCheck_(toMode) : checkHostCapability(toMode)) return fail("preflight:fail", err);
  res.phases.push_back("preflight:ok");

  if (Error err = UpdateInstance(ctx, instanceID, {.status = "stopped"})) {
    return fail("stop:error", Error::wrap("desktop: commit stop phase", err));
  }
  res.phases.push_back("stop:ok");

  CreateSnapshotRequest snap{.label = "jorvhop-" + fromMode + "-to-" + toMode + "-" + labelStamp(options_.clock())};
  if (agent_ != nullptr) {
    auto suit = agent_->GenerateSuit(ctx.withTimeout(jorvhopagent::DialTimeout), "default");
    if (suit.error) {
      rollBack(instanceID);
      return fail("snapshot:error", Error::wrap("desktop: commit snapshot phase (CAS suit capture)", suit.error));
    }
    if (suit.response) {
      snap.suitHash = suit.response->suit_hash;
      snap.sizeBytes = suit.response->size_bytes;
      res.suit_hash = suit.response->suit_hash;
    }
  }
  auto row = CreateSnapshot(ctx, instanceID, snap);
  if (!row) {
    rollBack(instanceID);
    return fail("snapshot:error", Error::wrap("desktop: commit snapshot phase", row.error()));
  }
  res.snapshot_id = row->id;
  res.phases.push_back("snapshot:ok");

  if (agent_ != nullptr) {
    auto toggled = agent_->ToggleWorkload(ctx.withTimeout(jorvhopagent::DialTimeout), instanceID, instanceID, toMode);
    if (toggled.error) {
      rollBack(instanceID);
      return fail("recreate:error", Error::wrap("desktop: commit recreate phase (node agent toggle)", toggled.error));
    }
    if (toggled.response) {
      res.agent_duration_ms = toggled.response->toggle_duration_ms;
      if (res.suit_hash.empty()) res.suit_hash = toggled.response->suit_hash;
    }
    res.is_demo = false;
  }
  if (Error err = UpdateInstance(ctx, instanceID, {.execution_mode = toMode})) {
    rollBack(instanceID);
    return fail("recreate:error", Error::wrap("desktop: commit recreate phase", err));
  }
  res.phases.push_back("recreate:ok");

  res.committed = true;
  if (Error err = UpdateInstance(ctx, instanceID, {.status = "running"})) {
    return fail("start:error", Error::wrap("desktop: commit start phase", err));
  }
  res.phases.push_back("start:ok");
  return out;
}

Error Store::checkHostCapability(std::string_view toMode) const {
  if (toMode == "vm") return checkVMCapability();
  if (toMode == "container") return checkContainerCapability();
  return Error("desktop: cannot toggle to \"" + std::string(toMode) + "\": unsupported target execution mode");
}

Error Store::checkVMCapability() const {
  const std::string& kvm = options_.kvmPath;
  struct stat st{};
  if (::stat(kvm.c_str(), &st) != 0) return Error("cannot toggle to VM: host lacks KVM (" + kvm + " not present)");
  const int fd = ::open(kvm.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    char buf[128];
    std::string reason = strerror_r(errno, buf, sizeof buf);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Error::withCause("cannot toggle to VM: " + kvm + " present but not accessible: open " + kvm + ": " + reason,
                            Error("open " + kvm + ": " + reason));
  }
  ::close(fd);
  for (const char* qemu : {"qemu-system-x86_64", "qemu-system-aarch64", "qemu-kvm", "qemu-system"}) {
    if (platform::proc::lookPath(qemu)) return {};
  }
  return Error("cannot toggle to VM: host lacks a qemu binary (need qemu-system-x86_64/aarch64)");
}

Error Store::checkContainerCapability() const {
  for (const char* runtime : {"jorv", "jorvainer"}) {
    if (platform::proc::lookPath(runtime)) return {};
  }
  return Error("cannot toggle to container: host lacks a reachable container runtime (jorv/jorvainer CLI not found)");
}

}  // namespace ostrel::desktop
