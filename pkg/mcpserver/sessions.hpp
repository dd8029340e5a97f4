// MCP sessions: what the server remembers between the messages of one
// client. Over HTTP a session is opened by "initialize", named by a random
// 128-bit id that travels in "Mcp-Session-Id", and belongs to the workspace
// that opened it: requests of any other workspace find nothing and change
// nothing. Sessions idle for kIdle end; at most kMaxSessions are live, and
// at most kMaxSessionsPerOwner of one workspace, so one key cannot take every
// place.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pkg/mcpserver/actor.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::mcpserver {

class Session {
 public:
  Session(std::string id, std::string owner) : id_(std::move(id)), owner_(std::move(owner)) {}

  const std::string& id() const { return id_; }
  const std::string& owner() const { return owner_; }  // the workspace id; "" on standard input

  // The most bytes of the client's name and version a session keeps.
  static constexpr std::size_t kMaxClientInfo = 256;

  struct Client {
    std::string name, version;
    Principal principal;
  };
  Client client() const;
  // Keeps the first kMaxClientInfo bytes of each, cut before a character
  // that would not fit whole.
  void setClientInfo(std::string_view name, std::string_view version);
  void setPrincipal(Principal p);

  // A context for the call with JSON-RPC id `key`, cancelled by cancel(key)
  // or end(); done() forgets it.
  platform::Context begin(const std::string& key, const platform::Context& parent);
  void done(const std::string& key);
  void cancel(const std::string& key);
  // Cancels every call in flight, now and later.
  void end();

 private:
  const std::string id_;
  const std::string owner_;
  mutable std::mutex mu_;
  Client client_;
  std::multimap<std::string, platform::Context> inflight_;
  bool ended_ = false;
};

class SessionRegistry {
 public:
  static constexpr std::size_t kMaxSessions = 10000;
  static constexpr std::size_t kMaxSessionsPerOwner = 500;
  static constexpr std::chrono::hours kIdle{1};
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit SessionRegistry(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // A new session of `owner`; fails when kMaxSessions are live or `owner`
  // has kMaxSessionsPerOwner.
  platform::Result<std::shared_ptr<Session>> open(std::string owner);
  // The live session `id` of `owner` (and marks it used); nullptr when it
  // is unknown, ended, idle too long or another owner's.
  std::shared_ptr<Session> find(std::string_view id, std::string_view owner);
  // Ends the session `id` of `owner`; false when find() would not find it.
  bool close(std::string_view id, std::string_view owner);
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    std::chrono::steady_clock::time_point lastUsed;
  };
  using Map = std::unordered_map<std::string, Entry>;
  // Ends the session and forgets it; the iterator after it.
  Map::iterator eraseLocked(Map::iterator it);
  void sweepLocked(std::chrono::steady_clock::time_point now);

  Clock clock_;
  mutable std::shared_mutex mu_;
  Map sessions_;
  std::unordered_map<std::string, std::size_t> perOwner_;  // live sessions by owner
  std::chrono::steady_clock::time_point nextSweep_{};
};

}  // namespace ostrel::mcpserver
