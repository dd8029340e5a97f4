// Request rate limits: the per-tier limiter of a route group (fixed windows per
// caller) and the global per-address limiter (sliding estimate over one-minute
// windows). Each limiter keeps its counters under its own mutex and drops old
// counters from a cleanup thread of its own; a limiter's clock is injectable.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock/clock.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::ratelimit {

using platform::Clock;
using platform::systemClock;

struct Tier {
  std::string_view Name;
  int Rate;
  std::chrono::seconds Window;
};

inline constexpr Tier TierConvert{"convert", 10, std::chrono::minutes(1)};
inline constexpr Tier TierCompliance{"compliance", 30, std::chrono::minutes(1)};
inline constexpr Tier TierSecrets{"secrets", 60, std::chrono::minutes(1)};
inline constexpr Tier TierWorkspace{"workspace", 120, std::chrono::minutes(1)};

// Fixed-window counter per caller key.
class TierLimiter {
 public:
  struct Decision {
    bool admitted;
    int remaining;
    std::chrono::nanoseconds retryAfter;
  };

  explicit TierLimiter(Tier tier, Clock clock = systemClock(), std::chrono::seconds cleanupEvery = std::chrono::seconds(60));
  ~TierLimiter();
  TierLimiter(const TierLimiter&) = delete;
  TierLimiter& operator=(const TierLimiter&) = delete;

  Decision allow(const std::string& key);
  // Drops entries whose window began at least two windows ago.
  void cleanup();
  std::size_t size() const;
  const Tier& tier() const { return tier_; }

 private:
  struct State;
  Tier tier_;
  std::shared_ptr<State> state_;
};

// "ws:<workspace id>" for an authenticated request, else "ip:<client address>".
std::string callerKey(const platform::http::Request& r);

// The group stage: a new, independent limiter for `tier`.
platform::http::Middleware Middleware(Tier tier, Clock clock = systemClock());

// The per-address stage: 120 requests per minute per client key, where the key
// is the host of the request's remote address (IPv6 reduced to its /64).
class AddressLimiter {
 public:
  struct Decision {
    bool admitted;
    int remaining;
    long long resetUnix;  // end of the current window
  };

  explicit AddressLimiter(int rate = 120, Clock clock = systemClock(),
                          std::chrono::seconds cleanupEvery = std::chrono::seconds(60));
  ~AddressLimiter();
  AddressLimiter(const AddressLimiter&) = delete;
  AddressLimiter& operator=(const AddressLimiter&) = delete;

  Decision allow(const std::string& key);
  void cleanup();
  std::size_t size() const;

 private:
  struct State;
  int rate_;
  std::shared_ptr<State> state_;
};

// The client key of the per-address stage for a remote address.
std::string addressKey(std::string_view remoteAddr);

platform::http::Middleware AddressMiddleware(int rate = 120, Clock clock = systemClock());

}  // namespace ostrel::ratelimit
