// The display manager: a live probe of the host's display port, time-limited
// display share links, and display-engine statistics read from `ode-client`.
// Two managers live for the whole process: the one behind the workload
// display routes and the one the desktop store owns. Each guards its own
// share table.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/clock/clock.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::display {

using platform::TimePoint;

// {"enabled","port","url","resolution","status","viewers"}
struct DisplayInfo {
  bool enabled = true;
  std::int64_t port = 0;
  std::string url{};
  std::string resolution{};
  std::string status{};  // "connected" or "disconnected"
  std::int64_t viewers = 0;
};

// The body of a share request: `expires_in` is a duration text ("90m",
// "1h30m"); empty means one hour.
struct ShareRequest {
  std::string expiresIn{};
  bool allowControl = false;
};

// {"token","url","expires_at","allow_control"}
struct ShareInfo {
  std::string token{};
  std::string url{};
  TimePoint expiresAt{};
  bool allowControl = false;
};

// {"latency_ms","fps","bandwidth_kbps","connected_since","active_sessions",
// "ode_available"[,"warning"]}; an unset `connected_since` is written
// "0001-01-01T00:00:00Z".
struct DisplayStats {
  std::int64_t latencyMs = 0;
  std::int64_t fps = 0;
  std::int64_t bandwidthKbps = 0;
  TimePoint connectedSince = platform::timefmt::kZeroTime;
  std::int64_t activeSessions = 0;
  bool odeAvailable = false;
  std::string warning{};
};

platform::json::Value toJson(const DisplayInfo& info);
platform::json::Value toJson(const ShareInfo& share);
platform::json::Value toJson(const DisplayStats& stats);

// Reads a share request body (its first JSON value, an object). Nothing for
// an empty body, one that is not JSON or not an object, or members of the
// wrong type.
std::optional<ShareRequest> decodeShareRequest(std::string_view body);

// Fills `stats` from `ode-client stats --format kv` output: key=value lines,
// blanks and "#" comments skipped; fps, latency_ms, bandwidth_kbps and
// active_sessions as decimal integers, connected_since as an RFC 3339 time.
// A value that does not parse leaves its member as it is; a later line wins.
void parseODEOutput(std::string_view output, DisplayStats& stats);

// The 70-byte 1x1 RGBA PNG every workload thumbnail shows.
std::string_view thumbnailPNG();

struct ManagerOptions {
  std::string frontendURL{};       // share links are frontendURL + "/share/" + token
  std::string probeHost = "localhost";
  std::uint16_t probePort = 5900;  // the display port, probed and reported
  std::chrono::milliseconds probeTimeout{500};
  // Where the display engine's client runs, and for how long at most.
  std::string odeClient = "ode-client";
  std::chrono::seconds odeTimeout{10};
  platform::Clock clock = platform::systemClock();
  // The most live shares kept (at least one is always kept).
  std::size_t maxShares = 10000;
};

class Manager {
 public:
  explicit Manager(ManagerOptions options);

  // The display of this host, the same for every workload: "connected" with
  // one viewer when the display port accepts a connection within the probe
  // time-out, else "disconnected". Never fails.
  DisplayInfo GetDisplayInfo(std::string_view workloadID) const;

  // Creates and stores one share. Errors: "invalid expires_in duration: ...",
  // "expires_in must be at least 1 minute", "expires_in must be at most 24
  // hours", "failed to generate token: ...". Expired entries are dropped;
  // at maxShares live ones, those closest to expiry are dropped to make room
  // (nothing reads a share back, so a dropped link only ends sooner).
  platform::Result<ShareInfo> CreateShare(std::string_view workloadID, const ShareRequest& request);

  // Statistics of the workload's display from `ode-client`, run under `ctx`
  // and the manager's time-out. Never fails: problems go into `warning`.
  DisplayStats GetStats(const platform::Context& ctx, const std::string& workloadID) const;

  // True when `ode-client` is on the search path.
  bool odeAvailable() const;

  // Live share entries (for tests and metrics).
  std::size_t shareCount() const;

 private:
  struct ShareEntry {
    std::string workloadID;
    bool allowControl = false;
    TimePoint expiresAt{};
  };

  ManagerOptions options_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, ShareEntry> shares_;
  std::multimap<TimePoint, std::string> byExpiry_;  // the same tokens, soonest expiry first
};

}  // namespace ostrel::display
