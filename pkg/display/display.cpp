/*
 * Implements the display manager. GetDisplayInfo reports a fixed 1920x1080 display whose status
 * comes from a TCP connect to the configured probe host and port. CreateShare checks the requested
 * lifetime, makes a random URL-safe token and records it in two indexes under the writer lock.
 * GetStats runs ode-client with capped output and a time-out, and folds its key=value lines into a
 * DisplayStats. shares_ and byExpiry_ hold the same tokens, so every removal erases from both.
 */
#include "pkg/display/display.hpp"

#include <cerrno>
#include <charconv>
#include <mutex>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/crypto/crypto.hpp"
#include "platform/log/log.hpp"
#include "platform/proc/look_path.hpp"
#include "platform/proc/proc.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::display {

namespace json = platform::json;
namespace timefmt = platform::timefmt;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kThumbnailBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// A lifetime outside these bounds is refused, not clamped.
constexpr auto kMinShare = 1min;
constexpr auto kMaxShare = 24h;
// ode-client output past 64 KiB is not kept.
constexpr std::size_t kODEOutputLimit = 64 << 10;

// True when a TCP connection to host:port opens within `timeout`.
bool tcpReachable(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // AI_NUMERICSERV tells getaddrinfo the service is a port number, so no service-name lookup
  // happens. A host that does not resolve counts as unreachable.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
  // One deadline covers every resolved address, so trying several addresses still takes at most
  // `timeout` in total.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = false;
  for (addrinfo* a = list; a != nullptr && !open; a = a->ai_next) {
    // Non-blocking, so connect returns at once with EINPROGRESS instead of waiting for the
    // kernel's own connect time-out. CLOEXEC keeps the socket out of child processes.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      open = true;
    } else if (errno == EINPROGRESS) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      int soError = 0;
      socklen_t len = sizeof soError;
      // Becoming writable only means the attempt finished; SO_ERROR tells success from refusal.
      // When no time is left, poll is skipped and the address counts as closed.
      open = left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return open;
}

// A decimal integer as Go's strconv.Atoi reads it: an optional sign, then digits.
bool parseInt(std::string_view text, std::int64_t& out) {
  // from_chars accepts a '-' but not a '+', so one leading '+' is stripped here. A lone "+" or
  // "++5" is then refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters such as "12ms", or a value outside int64 such as a 20-digit number, fail
  // and leave `out` untouched.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = v;
  return true;
}

}  // namespace

json::Value toJson(const DisplayInfo& info) {
  json::Value v = json::Value::object();
  v["enabled"] = info.enabled;
  v["port"] = info.port;
  v["url"] = info.url;
  v["resolution"] = info.resolution;
  v["status"] = info.status;
  v["viewers"] = info.viewers;
  return v;
}

json::Value toJson(const ShareInfo& share) {
  json::Value v = json::Value::object();
  v["token"] = share.token;
  v["url"] = share.url;
  v["expires_at"] = timefmt::formatRFC3339Nano(share.expiresAt);
  v["allow_control"] = share.allowControl;
  return v;
}

json::Value toJson(const DisplayStats& stats) {
  json::Value v = json::Value::object();
  v["latency_ms"] = stats.latencyMs;
  v["fps"] = stats.fps;
  v["bandwidth_kbps"] = stats.bandwidthKbps;
  v["connected_since"] = timefmt::formatRFC3339Nano(stats.connectedSince);
  v["active_sessions"] = stats.activeSessions;
  v["ode_available"] = stats.odeAvailable;
  // A "warning" member appears only when a warning was set.
  if (!stats.warning.empty()) v["warning"] = stats.warning;
  return v;
}

std::optional<ShareRequest> decodeShareRequest(std::string_view body) {
  auto v = json::decodeBody(body);
  if (!v || !v->is_object()) return std::nullopt;
  ShareRequest req;
  json::ObjectReader r(*v);
  // ObjectReader fails on a member of the wrong type. An absent member keeps the ShareRequest
  // default, as the tests' "{}" shows.
  if (!r.text("expires_in", req.expiresIn) || !r.boolean("allow_control", req.allowControl)) return std::nullopt;
  return req;
}

void parseODEOutput(std::string_view output, DisplayStats& stats) {
  std::size_t start = 0;
  // `start <= size` lets a last line without a newline be read. For "fps=30", find gives npos, the
  // whole text is the line, and start becomes 7, which ends the loop.
  while (start <= output.size()) {
    const auto nl = output.find('\n', start);
    const std::string_view line =
        platform::strfmt::trimSpace(output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    start = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = platform::strfmt::trimSpace(line.substr(0, eq));
    const std::string_view value = platform::strfmt::trimSpace(line.substr(eq + 1));
    if (key == "fps") {
      // The result is not checked, so an unparsable value keeps the member as it was: "fps = abc"
      // leaves fps at 0.
      parseInt(value, stats.fps);
    } else if (key == "latency_ms") {
      parseInt(value, stats.latencyMs);
    } else if (key == "bandwidth_kbps") {
      parseInt(value, stats.bandwidthKbps);
    } else if (key == "active_sessions") {
      parseInt(value, stats.activeSessions);
    } else if (key == "connected_since") {
      if (auto t = timefmt::parseRFC3339(value)) stats.connectedSince = *t;
    }
  }
}

std::string_view thumbnailPNG() {
  // The decoded bytes live in a function-local static, initialised once even under concurrent
  // first calls, so the returned view stays valid for the rest of the program.
  static const std::string bytes = *platform::crypto::base64Decode(kThumbnailBase64);
  return bytes;
}

Manager::Manager(ManagerOptions options) : options_(std::move(options)) {}

// The workload ID is ignored, and the URL always names localhost with the probe port, whatever
// probeHost is.
DisplayInfo Manager::GetDisplayInfo(std::string_view) const {
  DisplayInfo info{.enabled = true,
                   .port = options_.probePort,
                   .url = "http://localhost:" + std::to_string(options_.probePort),
                   .resolution = "1920x1080",
                   .status = "disconnected",
                   .viewers = 0};
  if (tcpReachable(options_.probeHost, options_.probePort, options_.probeTimeout)) {
    info.status = "connected";
    info.viewers = 1;
  }
  return info;
}

platform::Result<ShareInfo> Manager::CreateShare(std::string_view workloadID, const ShareRequest& request) {
  // An empty expires_in means one hour. A given value must lie within [1 min, 24 h] with both ends
  // allowed: "1m" and "24h" pass, while "59s" and "-5m" fail.
  timefmt::Duration lifetime = 1h;
  if (!request.expiresIn.empty()) {
    auto parsed = timefmt::parseDuration(request.expiresIn);
    if (!parsed) return platform::Error::wrap("invalid expires_in duration", parsed.error());
    lifetime = *parsed;
  }
  if (lifetime < kMinShare) return platform::Error("expires_in must be at least 1 minute");
  if (lifetime > kMaxShare) return platform::Error("expires_in must be at most 24 hours");

  // 32 random bytes in unpadded URL-safe base64 give a 43-character token: 256 bits at 6 bits per
  // character, rounded up.
  auto random = platform::crypto::randomBytes(32);
  if (!random) return platform::Error::wrap("failed to generate token", random.error());
  // The clock is read once, so the new expiry and the pruning below use the same instant.
  const TimePoint now = options_.clock();
  ShareInfo share{.token = platform::crypto::base64RawUrlEncode(*random),
                  .url = "",
                  .expiresAt = now + std::chrono::duration_cast<TimePoint::duration>(lifetime),
                  .allowControl = request.allowControl};
  share.url = options_.frontendURL + "/share/" + share.token;

  // Pruning happens in order. Entries expiring at or before now go first. Then the soonest to
  // expire go while the table holds maxShares or more, so after the insert the count is at most
  // maxShares, or one when maxShares is 0. Example: at maxShares 5 with five live shares, the
  // earliest to expire is dropped before the sixth goes in.
  std::unique_lock lock(mu_);
  const auto dropSoonest = [this] {
    shares_.erase(byExpiry_.begin()->second);
    byExpiry_.erase(byExpiry_.begin());
  };
  while (!byExpiry_.empty() && byExpiry_.begin()->first <= now) dropSoonest();
  while (!byExpiry_.empty() && byExpiry_.size() >= options_.maxShares) dropSoonest();
  shares_.emplace(share.token, ShareEntry{std::string(workloadID), share.allowControl, share.expiresAt});
  // byExpiry_ is a multimap, so shares expiring at the same instant can all be stored.
  byExpiry_.emplace(share.expiresAt, share.token);
  return share;
}

std::size_t Manager::shareCount() const {
  // Count readers share the lock with each other and wait only for CreateShare's writer.
  std::shared_lock lock(mu_);
  return shares_.size();
}

// The search path is searched on every call.
bool Manager::odeAvailable() const { return platform::proc::lookPath(options_.odeClient).has_value(); }

DisplayStats Manager::GetStats(const platform::Context& ctx, const std::string& workloadID) const {
  DisplayStats stats;
  if (!odeAvailable()) {
    stats.warning = "ODE (Optimized Display Engine) not available \u2014 install ode-client for real metrics";
    return stats;
  }
  stats.odeAvailable = true;
  // connectedSince is set before the run, so a failed query still reports the current time. Only
  // the missing-client path keeps the zero time.
  stats.connectedSince = options_.clock();
  platform::proc::Options limits;
  limits.outLimit = kODEOutputLimit;
  limits.errLimit = 4096;
  auto run = platform::proc::run(ctx.withTimeout(options_.odeTimeout),
                                 {options_.odeClient, "stats", "--workload", workloadID, "--format", "kv"}, limits);
  // A run that could not start reports through run.error(); one that started but failed reports
  // through run->error(). Both give the same warning, and any output is discarded.
  platform::Error failed = run ? run->error() : run.error();
  if (failed) {
    platform::log::printf("ODE metrics query failed for {}: {}", workloadID, failed.message());
    stats.warning = "ODE installed but metrics query failed \u2014 workload may not have an active display session";
    return stats;
  }
  parseODEOutput(run->out, stats);
  return stats;
}

}  // namespace ostrel::display
