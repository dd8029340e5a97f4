// The desktop store: the only component that talks to the four desktop tables
// of the hosted database (PostgREST-style REST), one call per read or write,
// nothing cached. Beside the tables it answers fixed demonstration data
// (profile, display statistics, dedup statistics, screenshot), passes display
// information and share links through to a display manager of its own, and
// carries the execution-mode toggle pipeline (CommitMode, pipeline.cpp).
//
// Every table call:
//   - URL: supabaseURL + "/rest/v1/<table>?<filters>", values escaped as a
//     query component (escapeQuery);
//   - headers, in order: "apikey: <anon key>", "Authorization: Bearer <key>"
//     (the service key on writes, the anonymous key on reads),
//     "Accept: application/json"; writes with a body add
//     "Content-Type: application/json", inserts "Prefer: return=representation";
//   - bounded by the store client's 15 seconds and by the caller's context;
//   - an unexpected status gives "desktop: supabase <status>: <first 1024
//     bytes of the reply>".
// Errors begin "desktop: "; the store logs nothing but a failed roll back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pkg/desktop/records.hpp"
#include "pkg/display/display.hpp"
#include "pkg/jorvhopagent/jorvhopagent.hpp"
#include "platform/clock/clock.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/httpclient/httpclient.hpp"

namespace ostrel::desktop {

inline constexpr std::int64_t kDemoProfileBytes = 268435456;  // 256 MiB

// A text escaped as a URL query component: letters, digits and "-_.~" kept,
// a blank as "+", every other byte as "%XX" (upper-case hex).
std::string escapeQuery(std::string_view value);

// The UTC time stamp of labels: "20261214-093005".
std::string labelStamp(platform::TimePoint t);

struct StoreOptions {
  std::string supabaseURL{};  // scheme and host, used as configured
  std::string anonKey{};
  std::string serviceKey{};
  display::ManagerOptions display{};  // the store's own display manager (front end URL, probe address; clock below)
  std::string kvmPath = "/dev/kvm";   // the device the VM preflight checks
  std::chrono::milliseconds timeout{15000};
  std::chrono::milliseconds rollbackTimeout{10000};
  platform::Clock clock = platform::systemClock();
};

// The outcome of CommitMode: a result from the preflight phase on, and an
// error when a check or a phase failed.
struct CommitOutcome {
  std::optional<CommitModeResult> result;
  platform::Error error;
};

class Store {
 public:
  explicit Store(StoreOptions options);

  // Installs the node agent client (owned by the caller, outliving the
  // store). Called at most once, before requests are served.
  void SetAgent(jorvhopagent::JorvHopAgent& agent) { agent_ = &agent; }
  // Replaces the toggle preflight's host check (tests).
  void SetHostCapCheck(std::function<platform::Error(std::string_view toMode)> check) {
    hostCapCheck_ = std::move(check);
  }

  // Table operations.
  platform::Result<std::vector<DesktopApp>> ListApps(const platform::Context& ctx, std::string_view category,
                                                     std::string_view search) const;
  platform::Result<std::optional<DesktopApp>> GetApp(const platform::Context& ctx, std::string_view id) const;
  platform::Result<std::vector<DesktopInstance>> ListInstances(const platform::Context& ctx, std::string_view orgID,
                                                               std::string_view status) const;
  platform::Result<std::optional<DesktopInstance>> GetInstance(const platform::Context& ctx, std::string_view id) const;
  platform::Result<DesktopInstance> CreateInstance(const platform::Context& ctx, const DesktopInstance& inst) const;
  platform::Error UpdateInstance(const platform::Context& ctx, std::string_view id,
                                 const UpdateInstanceRequest& req) const;
  platform::Error DeleteInstance(const platform::Context& ctx, std::string_view id) const;
  platform::Result<ProfileSnapshot> CreateSnapshot(const platform::Context& ctx, std::string_view instanceID,
                                                   const CreateSnapshotRequest& req) const;
  platform::Result<std::vector<ProfileSnapshot>> ListSnapshots(const platform::Context& ctx,
                                                               std::string_view instanceID) const;
  // Checks that the snapshot belongs to the instance; restores nothing yet.
  platform::Result<SnapshotRestoreResult> RestoreSnapshot(const platform::Context& ctx, std::string_view instanceID,
                                                          std::string_view snapshotID) const;
  platform::Result<std::vector<TeamCatalog>> ListTeamCatalogs(const platform::Context& ctx,
                                                              std::string_view orgID) const;

  // Operations without a table.
  ProfileInfo GetProfile(std::string_view instanceID) const;
  platform::Result<DisplayInfo> GetDisplayInfo(const platform::Context& ctx, std::string_view instanceID) const;
  DisplayStats GetDisplayStats(std::string_view instanceID) const;
  platform::Result<ShareResponse> CreateShareLink(std::string_view instanceID, ShareRequest req);
  DedupStats GetDedupStats(std::string_view orgID) const;
  struct Screenshot {
    std::string_view bytes;
    std::string_view contentType;
    bool isDemo = true;
  };
  Screenshot CaptureScreenshot(std::string_view instanceID) const;

  // The toggle pipeline (pipeline.cpp): switches the instance from `fromMode`
  // to `toMode` ("container" or "vm") in five phases with roll back. Toggles
  // of one instance run one at a time in this process.
  CommitOutcome CommitMode(const platform::Context& ctx, const std::string& instanceID, const std::string& fromMode,
                           const std::string& toMode);

  // The default preflight: can this host run `toMode`?
  platform::Error checkHostCapability(std::string_view toMode) const;

 private:
  enum class Role { read, write };
  struct Call {
    const char* failed;   // "desktop: list apps" (the call failed)
    const char* decode;   // "desktop: decode apps" (the reply did not decode)
    std::string method;
    std::string pathAndQuery;
    Role role = Role::read;
    std::string body{};
    bool insert = false;
    int success = 200;  // 0: any status below 300
  };
  // Sends `call`; the reply body on its success status.
  platform::Result<std::string> send(const platform::Context& ctx, const Call& call) const;
  template <class Row>
  platform::Result<std::vector<Row>> rows(const platform::Context& ctx, const Call& call) const;
  // The first row, or none when the reply is an empty array.
  template <class Row>
  platform::Result<std::optional<Row>> firstRow(const platform::Context& ctx, const Call& call) const;

  platform::Error checkVMCapability() const;
  platform::Error checkContainerCapability() const;
  // Sets the status back to "running" under its own deadline, logging a failure.
  void rollBack(const std::string& instanceID) const;
  // Held while a toggle of one instance runs (pipeline.cpp).
  class ToggleLock;

  StoreOptions options_;
  platform::httpclient::Client client_;
  display::Manager display_;
  std::function<platform::Error(std::string_view)> hostCapCheck_;
  jorvhopagent::JorvHopAgent* agent_ = nullptr;

  std::mutex togglesMu_;  // guards toggling_; never held across I/O
  std::condition_variable toggleEnded_;
  std::unordered_set<std::string> toggling_;  // instances with a toggle running
};

}  // namespace ostrel::desktop
