/*
 * Two request limiters and their middleware. TierLimiter counts requests per caller key in fixed
 * windows that open on a caller's first request, under one mutex; AddressLimiter estimates a
 * sliding one-minute rate from the counts of the current and previous clock minute, in 64
 * separately locked shards. Each limiter owns a periodic task that drops old counters, and each
 * middleware builds its own limiter, sets rate headers, and answers refusals with 429.
 */
#include "internal/ratelimit/ratelimit.hpp"

#include <array>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "internal/auth/auth.hpp"
#include "internal/clientip/clientip.hpp"
#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/task/periodic.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::ratelimit {

namespace http = platform::http;
using std::chrono::system_clock;

namespace {

void logCleanupPanic(const std::string& what) {
  platform::log::printf("[ratelimit] recovered from a panic in the cleanup task: {}", what);
}

}  // namespace

// ---- per-tier, fixed windows ----

struct TierLimiter::State {
  struct Entry {
    int count;
    system_clock::time_point windowStart;
  };
  Clock clock;
  mutable std::mutex mu;
  std::unordered_map<std::string, Entry> entries;
  std::unique_ptr<platform::PeriodicTask> janitor;
};

TierLimiter::TierLimiter(Tier tier, Clock clock, std::chrono::seconds cleanupEvery)
    : tier_(tier), state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  state_->janitor = std::make_unique<platform::PeriodicTask>(
      cleanupEvery, [this] { cleanup(); }, logCleanupPanic);
}

// The task's callback captures this, so the task is destroyed here, before the limiter's other
// members go away.
TierLimiter::~TierLimiter() { state_->janitor.reset(); }

TierLimiter::Decision TierLimiter::allow(const std::string& key) {
  const auto now = state_->clock();
  std::lock_guard lock(state_->mu);
  // A new key is inserted with a zero count and then handled by the reset branch.
  auto [it, inserted] = state_->entries.try_emplace(key, State::Entry{0, now});
  auto& e = it->second;
  // The window restarts only once it has fully elapsed, and refusals never move windowStart; with
  // a 60 s window opened at t=0, a request at 59 s is refused and one at 60 s gets remaining Rate
  // - 1.
  if (inserted || now - e.windowStart >= tier_.Window) {
    e = {1, now};
    return {true, tier_.Rate - 1, {}};
  }
  if (e.count < tier_.Rate) {
    ++e.count;
    return {true, tier_.Rate - e.count, {}};
  }
  // Time until the current window ends: a window opened 20 s ago with Window 60 s gives 40 s.
  auto retry = std::chrono::duration_cast<std::chrono::nanoseconds>(tier_.Window - (now - e.windowStart));
  return {false, 0, std::max(retry, std::chrono::nanoseconds::zero())};
}

void TierLimiter::cleanup() {
  const auto now = state_->clock();
  std::lock_guard lock(state_->mu);
  // With Window 60 s, an entry that began 120 s ago is dropped and one that began 119 s ago is
  // kept.
  std::erase_if(state_->entries, [&](const auto& kv) { return now - kv.second.windowStart >= 2 * tier_.Window; });
}

std::size_t TierLimiter::size() const {
  std::lock_guard lock(state_->mu);
  return state_->entries.size();
}

std::string callerKey(const http::Request& r) {
  // A workspace in the context takes precedence; the prefixes keep a workspace ID and an address
  // with equal text on separate counters.
  if (const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx)) return "ws:" + ws->id;
  return "ip:" + clientip::FromRequest(r);
}

http::Middleware Middleware(Tier tier, Clock clock) {
  // Each call makes a fresh limiter, so two route groups of one tier count separately; header and
  // body strings are built once here.
  auto limiter = std::make_shared<TierLimiter>(tier, std::move(clock));
  const std::string message = "Too many requests for " + std::string(tier.Name) + " endpoints. Try again later.";
  const std::string window = platform::timefmt::formatDuration(tier.Window);
  const std::string rate = std::to_string(tier.Rate);

  return [=](http::Handler next) -> http::Handler {
    return [=, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      auto d = limiter->allow(callerKey(r));
      // Set before the decision is acted on, so admitted responses carry them too.
      w.header().set("X-RateLimit-Limit", rate);
      w.header().set("X-RateLimit-Remaining", std::to_string(d.remaining));
      if (d.admitted) {
        next(w, r);
        return;
      }
      // Whole seconds rounded down plus one: 29.5 s left gives 30.
      const long long retryAfter = std::chrono::duration_cast<std::chrono::seconds>(d.retryAfter).count() + 1;
      platform::json::Value body = http::errorBody("RATE_LIMITED", message);
      body["limit"] = tier.Rate;
      body["retry_after"] = retryAfter;
      body["window"] = window;
      w.header().set("Retry-After", std::to_string(retryAfter));
      http::writeJSON(w, 429, body);
    };
  };
}

// ---- per address, sliding estimate over whole-minute windows ----

struct AddressLimiter::State {
  struct Counts {
    long long window = 0;  // minute index of `current`
    int current = 0;
    int previous = 0;  // count of minute `window - 1`
  };
  // Every request passes here: the table is split by a hash of the address,
  // each part under its own lock, so that the I/O threads serving different
  // clients do not queue on one mutex (and a thread preempted while holding
  // it stalls only the addresses of its part).
  struct alignas(64) Shard {
    mutable std::mutex mu;
    std::unordered_map<std::string, Counts> counts;
  };
  static constexpr std::size_t kShards = 64;

  // std::hash modulo 64 picks the shard; a key always lands in the same shard, so its counts sit
  // under one lock.
  Shard& shardOf(const std::string& key) { return shards[std::hash<std::string>{}(key) % kShards]; }

  Clock clock;
  std::array<Shard, kShards> shards;
  std::unique_ptr<platform::PeriodicTask> janitor;
};

AddressLimiter::AddressLimiter(int rate, Clock clock, std::chrono::seconds cleanupEvery)
    : rate_(rate), state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  state_->janitor = std::make_unique<platform::PeriodicTask>(
      cleanupEvery, [this] { cleanup(); }, logCleanupPanic);
}

AddressLimiter::~AddressLimiter() { state_->janitor.reset(); }

AddressLimiter::Decision AddressLimiter::allow(const std::string& key) {
  const auto now = state_->clock();
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  constexpr long long minuteNs = 60'000'000'000LL;
  const long long window = sinceEpoch / minuteNs;
  // Fraction of the current minute still to come: 15 s into a minute gives 0.75.
  const double leftOfWindow = 1.0 - static_cast<double>(sinceEpoch % minuteNs) / static_cast<double>(minuteNs);
  const long long resetUnix = (window + 1) * 60;

  State::Shard& shard = state_->shardOf(key);
  std::lock_guard lock(shard.mu);
  auto& c = shard.counts[key];
  // On entering a new minute, the old current count becomes previous only if it was the minute
  // just before; after a gap of two or more minutes previous is 0.
  if (c.window != window) {
    c.previous = (c.window == window - 1) ? c.current : 0;
    c.current = 0;
    c.window = window;
  }
  // The previous minute's count is weighted by how much of it the sliding 60 s span still covers:
  // 120 last minute, 0 now, 15 s in gives round(120 × 0.75) = 90, so 30 more fit.
  const long long estimate = std::llround(c.previous * leftOfWindow + c.current);
  if (estimate < rate_) {
    ++c.current;
    // remaining is taken from the estimate before this request is counted, so an idle key's first
    // request reports the full rate.
    return {true, static_cast<int>(rate_ - estimate), resetUnix};
  }
  return {false, 0, resetUnix};
}

void AddressLimiter::cleanup() {
  const auto now = state_->clock();
  const long long window = std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch()).count();
  for (State::Shard& shard : state_->shards) {
    std::lock_guard lock(shard.mu);
    // Entries older than the previous minute no longer enter any estimate.
    std::erase_if(shard.counts, [&](const auto& kv) { return kv.second.window < window - 1; });
  }
}

std::size_t AddressLimiter::size() const {
  std::size_t n = 0;
  for (const State::Shard& shard : state_->shards) {
    std::lock_guard lock(shard.mu);
    n += shard.counts.size();
  }
  return n;
}

std::string addressKey(std::string_view remoteAddr) {
  std::string_view host = clientip::hostOf(remoteAddr);
  auto ip = clientip::parseIP(host);
  if (!ip) return std::string(host);
  if (ip->v4) return ip->str();
  clientip::IPAddr net = *ip;
  // An IPv6 address keeps only its first 8 bytes, so one /64 shares a counter; IPv4, including
  // mapped forms that parseIP reports as v4, keeps the full address, and an unparsable host is
  // used as is.
  std::fill(net.bytes.begin() + 8, net.bytes.end(), 0);
  return net.str() + "/64";
}

http::Middleware AddressMiddleware(int rate, Clock clock) {
  auto limiter = std::make_shared<AddressLimiter>(rate, std::move(clock));
  const std::string limit = std::to_string(rate);
  return [=](http::Handler next) -> http::Handler {
    return [=, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      auto d = limiter->allow(addressKey(r.remoteAddr));
      w.header().set("X-RateLimit-Limit", limit);
      w.header().set("X-RateLimit-Remaining", d.admitted ? std::to_string(d.remaining) : "0");
      w.header().set("X-RateLimit-Reset", std::to_string(d.resetUnix));
      if (d.admitted) {
        next(w, r);
        return;
      }
      w.header().set("Retry-After", "60");
      http::writeError(w, "Too Many Requests", 429);
    };
  };
}

}  // namespace ostrel::ratelimit
