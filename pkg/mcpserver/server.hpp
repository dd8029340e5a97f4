// The MCP server: JSON-RPC 2.0 over two transports, the thirteen tools, two
// resources, two prompts and the audit emitter. Built once per process.
//
//   auto server = mcpserver::New({.Version = "dev"}, EmitterSettings::read(env), settingsSource);
//   router.handle("/mcp", MCPGateMiddleware(server->HTTPHandler()));   // HTTP road
//   server->RunStdio(ctx, 0, 1);                                     // standard-input road
//
// Methods: initialize (answers the client's protocolVersion when supported,
// else kLatestProtocolVersion), ping, tools/list, tools/call, resources/list,
// resources/read, resources/templates/list (empty), prompts/list,
// prompts/get, and the notifications initialized and cancelled. Anything else
// is -32601; batches are -32600.
//
// Streamable HTTP (HTTPHandler, behind the gate): POST carries one message
// (at most kMaxBody bytes); a request gets 200 "application/json" with its
// reply (no event streams), a notification or response 202. "initialize"
// opens a session whose id comes back in "Mcp-Session-Id"; every later
// message must carry it (none: 400; unknown, ended, idle or another
// workspace's: 404). DELETE ends the session; GET and other methods get 405;
// an unsupported "MCP-Protocol-Version" 400.
//
// Standard input (RunStdio): one message per line; calls of tools that may
// wait are served concurrently so a cancellation can overtake them, the rest
// in order of arrival; replies one per line on the output.
// End of input cancels the calls in flight and ends the run without error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/mcpserver/emitter.hpp"
#include "pkg/mcpserver/sessions.hpp"
#include "pkg/mcpserver/tools.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::mcpserver {

inline constexpr std::string_view kLatestProtocolVersion = "2025-06-18";
inline constexpr std::size_t kMaxBody = 4 << 20;  // one HTTP body, one input line

bool isSupportedProtocolVersion(std::string_view v);

struct Config {
  std::string Version = "dev";    // the server version and the info resource's
  std::string AgentEndpoint;      // kept, read by nothing
  std::string ControllerEndpoint;  // kept, read by nothing
  bool Verbose = false;           // "[mcp]" command lines in the process log
};

class Server {
 public:
  // `settings` serves the settings read at each call; the emitter's were
  // read once. Fails only when the emitter cannot make a key.
  static platform::Result<std::unique_ptr<Server>> New(Config config, const EmitterSettings& emitterSettings,
                                                       std::shared_ptr<const platform::settings::Source> settings,
                                                       platform::log::Logger logger = platform::log::Logger(
                                                           "jorv-ostrel-mcp: "));

  // The streamable-HTTP endpoint; the Server must outlive it.
  platform::http::Handler HTTPHandler();

  // Serves messages read from `in` until its end or the end of `ctx`,
  // replies written to `out`; either end cancels the calls still running and
  // waits for them. An error only for a failed read or write.
  platform::Error RunStdio(const platform::Context& ctx, int in, int out);

  // Drains the audit queue for up to `drain` (end of input, SIGTERM).
  void shutdown(std::chrono::milliseconds drain) { emitter_->shutdown(drain); }

  // One parsed message of `session` (`raw` its text). The reply as compact
  // JSON, or nothing for notifications and responses.
  std::optional<std::string> handle(Session& session, const platform::Context& ctx, const platform::json::Value& msg,
                                    std::string_view raw);

  // Whether `msg` may wait (a call of a blocking tool): the standard-input
  // road serves those on threads of their own, the rest as they arrive.
  static bool mayWait(const platform::json::Value& msg);

  Emitter& emitter() { return *emitter_; }
  SessionRegistry& sessions() { return sessions_; }
  const Config& config() const { return config_; }

 private:
  Server(Config config, std::shared_ptr<const platform::settings::Source> settings)
      : config_(std::move(config)), settings_(std::move(settings)) {}

  Config config_;
  std::shared_ptr<const platform::settings::Source> settings_;
  std::unique_ptr<Emitter> emitter_;
  SessionRegistry sessions_;
};

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;

// {"jsonrpc":"2.0","id":<id>,"error":{"code":..,"message":..}} compact.
std::string errorMessage(const platform::json::Value& id, int code, std::string_view message);

}  // namespace ostrel::mcpserver
