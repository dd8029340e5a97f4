/*
 * Keeps per-client session state, plus the registry that hands sessions out and expires them. A
 * Session guards its client info and its multimap of in-flight call contexts with one mutex. The
 * registry guards its id map and per-owner counts with a shared mutex, taken exclusively by any
 * call that may erase or touch an entry. Every path that forgets a session goes through
 * eraseLocked, which ends the session first so calls still running on it are cancelled, and keeps
 * perOwner_ in step with sessions_.
 */
#include "pkg/mcpserver/sessions.hpp"

#include "platform/crypto/crypto.hpp"

namespace ostrel::mcpserver {
namespace {

// The longest prefix of `s` of at most `max` bytes that ends between
// characters of its UTF-8 text.
std::string prefixOf(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

}  // namespace

Session::Client Session::client() const {
  // The copy is taken under the lock, so name, version and principal are read as one consistent
  // set.
  std::lock_guard lock(mu_);
  return client_;
}

void Session::setClientInfo(std::string_view name, std::string_view version) {
  // Both prefixes are cut before locking, so the copying happens outside the mutex.
  std::string keptName = prefixOf(name, kMaxClientInfo);
  std::string keptVersion = prefixOf(version, kMaxClientInfo);
  std::lock_guard lock(mu_);
  client_.name = std::move(keptName);
  client_.version = std::move(keptVersion);
}

void Session::setPrincipal(Principal p) {
  std::lock_guard lock(mu_);
  client_.principal = std::move(p);
}

platform::Context Session::begin(const std::string& key, const platform::Context& parent) {
  platform::Context ctx = parent.withCancel();
  std::lock_guard lock(mu_);
  // A call begun after end() starts cancelled, which keeps end's promise for later calls.
  if (ended_) ctx.cancel();
  // The multimap allows the same key to be in flight twice. cancel reaches every entry with that
  // key, while done removes one entry each time.
  inflight_.emplace(key, ctx);
  return ctx;
}

void Session::done(const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto it = inflight_.find(key); it != inflight_.end()) inflight_.erase(it);
}

void Session::cancel(const std::string& key) {
  std::lock_guard lock(mu_);
  auto [first, last] = inflight_.equal_range(key);
  for (auto it = first; it != last; ++it) it->second.cancel();
}

void Session::end() {
  std::lock_guard lock(mu_);
  ended_ = true;
  for (auto& [key, ctx] : inflight_) ctx.cancel();
}

SessionRegistry::SessionRegistry(Clock clock) : clock_(std::move(clock)) {}

platform::Result<std::shared_ptr<Session>> SessionRegistry::open(std::string owner) {
  // Randomness is drawn before the lock is taken. If it fails, the error is returned and nothing
  // is registered.
  auto bytes = platform::crypto::randomBytes(16);
  if (!bytes) return bytes.error();
  auto session = std::make_shared<Session>(platform::crypto::hexEncode(*bytes), std::move(owner));
  const auto now = clock_();
  std::unique_lock lock(mu_);
  const auto owned = [&] {
    const auto it = perOwner_.find(session->owner());
    return it == perOwner_.end() ? std::size_t{0} : it->second;
  };
  // Idle sessions are swept at most once a minute, and whenever the
  // registry or the owner's share is full, so a sweep's cost is spread over
  // many opens.
  if (now >= nextSweep_ || sessions_.size() >= kMaxSessions || owned() >= kMaxSessionsPerOwner) sweepLocked(now);
  // The global cap is checked before the owner's share, so a full registry reports that error even
  // when the owner is also full.
  if (sessions_.size() >= kMaxSessions) return platform::Error("too many MCP sessions");
  if (owned() >= kMaxSessionsPerOwner) return platform::Error("too many MCP sessions of this workspace");
  ++perOwner_[session->owner()];
  sessions_.emplace(session->id(), Entry{session, now});
  return session;
}

std::shared_ptr<Session> SessionRegistry::find(std::string_view id, std::string_view owner) {
  const auto now = clock_();
  std::unique_lock lock(mu_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end() || it->second.session->owner() != owner) return nullptr;
  // An idle session met on lookup is erased here rather than left for the next sweep.
  if (now - it->second.lastUsed >= kIdle) {
    eraseLocked(it);
    return nullptr;
  }
  // A successful find restarts the idle time.
  it->second.lastUsed = now;
  return it->second.session;
}

bool SessionRegistry::close(std::string_view id, std::string_view owner) {
  const auto now = clock_();
  std::unique_lock lock(mu_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end() || it->second.session->owner() != owner) return false;
  // An idle one is gone all the same, but find() would not have found it.
  const bool live = now - it->second.lastUsed < kIdle;
  eraseLocked(it);
  return live;
}

std::size_t SessionRegistry::size() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

SessionRegistry::Map::iterator SessionRegistry::eraseLocked(Map::iterator it) {
  Session& session = *it->second.session;
  session.end();
  // The count is dropped and removed at zero, so perOwner_ holds only owners that have live
  // sessions.
  if (auto owned = perOwner_.find(session.owner()); owned != perOwner_.end() && --owned->second == 0) perOwner_.erase(owned);
  return sessions_.erase(it);
}

void SessionRegistry::sweepLocked(std::chrono::steady_clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // erase returns the next iterator, which keeps the loop valid while entries are removed.
    it = now - it->second.lastUsed >= kIdle ? eraseLocked(it) : std::next(it);
  }
  nextSweep_ = now + std::chrono::minutes(1);
}

}  // namespace ostrel::mcpserver
