// The client of the node agent as the rest of the server sees it: the
// settings, the replies of the toggle and suit calls, and the JorvHopAgent
// interface that the desktop store holds. Nothing here needs gRPC or
// protobuf: NewClient loads the gRPC client from a module of its own
// (grpc_client.hpp), so a server without a node agent never maps them.
// Errors begin "jorvhopagent: "; nothing here logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::jorvhopagent {

// The bound that the toggle pipeline puts on each of its agent calls. The
// client itself applies no deadline of its own.
inline constexpr std::chrono::seconds DialTimeout{90};

inline constexpr std::string_view DefaultCertDir = "/var/tessary/jorvainer/certs";
inline constexpr std::string_view DefaultServerName = "jorvainer-agent";

struct Config {
  std::string Address{};     // the agent's gRPC target, e.g. "node1:7443"
  std::string CertDir{};     // holds ca.crt, client.crt, client.key; empty: DefaultCertDir
  std::string ServerName{};  // the name the agent's certificate must carry; empty: DefaultServerName
};

// JORVHOP_AGENT_ADDR, JORVHOP_AGENT_CERT_DIR and JORVHOP_AGENT_SERVER_NAME as
// they stand (untrimmed, no defaults). Nothing when the address is unset or
// empty, whatever the other two hold.
std::optional<Config> ConfigFromEnv(const platform::settings::Source& source);

// The agent's replies as received, field for field (the messages of
// agentproto/agent.proto of the same names); an absent field reads as its
// zero value.
struct ToggleWorkloadResponse {
  bool success = false;
  std::string error;  // the node's failure text
  std::string previous_mode;
  std::string current_mode;
  std::string suit_hash;
  std::int64_t toggle_duration_ms = 0;
  bool operator==(const ToggleWorkloadResponse&) const = default;
};

struct GetToggleStatusResponse {
  std::string current_mode;
  std::string suit_hash;
  std::string last_toggled_at;
  std::string ip_address;
  std::string bridge_name;
  std::string overlay_path;
  bool operator==(const GetToggleStatusResponse&) const = default;
};

struct GenerateSuitResponse {
  bool success = false;
  std::string error;  // the node's failure text
  std::string suit_hash;
  bool was_cached = false;
  std::int64_t size_bytes = 0;
  bool operator==(const GenerateSuitResponse&) const = default;
};

// What a call gives back: the agent's reply when it answered, and an error
// when the call failed or the node reported a failure (then both are set).
template <class Response>
struct Reply {
  std::optional<Response> response;
  platform::Error error;
};

// The node agent as the desktop store sees it. Every call carries `ctx`: its
// deadline becomes the call's deadline, and cancelling it abandons the call.
class JorvHopAgent {
 public:
  virtual ~JorvHopAgent() = default;
  // Releases the channel; later calls fail. No error: gRPC closes without one.
  virtual platform::Error Close() = 0;
  // Asks for a suit of `suitType` ("default" when empty).
  virtual Reply<GenerateSuitResponse> GenerateSuit(const platform::Context& ctx, const std::string& suitType) = 0;
  virtual Reply<GetToggleStatusResponse> GetToggleStatus(const platform::Context& ctx, const std::string& profileName,
                                                         const std::string& jorvainerName) = 0;
  // Switches the workload to `targetMode` ("container" or "vm", not checked here).
  virtual Reply<ToggleWorkloadResponse> ToggleWorkload(const platform::Context& ctx, const std::string& profileName,
                                                       const std::string& jorvainerName,
                                                       const std::string& targetMode) = 0;
};

// The file name of the gRPC client module, which the build puts beside the
// ostrel-api program.
inline constexpr std::string_view ModuleFileName = "ostrel-jorvhopagent.so";

// `ModuleFileName` in the directory of the running program.
std::filesystem::path defaultModulePath();

// Loads the gRPC client module at `module` on first use (it stays loaded for
// the life of the process), then loads ca.crt, client.crt and client.key from
// the certificate directory and builds a channel to the address with mutual
// TLS, TLS 1.3 at least, the CA as the only trust anchor and the server name
// as the name to verify and the calls' authority. Does not contact the agent:
// the channel connects on first use. Safe for concurrent calls; Close must not
// race them. Errors: "jorvhopagent: load client module <path>: <cause>",
// "jorvhopagent: node agent address is empty", "jorvhopagent: load CA cert:
// <cause>", "jorvhopagent: parse CA cert from <dir>", "jorvhopagent: load
// client keypair: <cause>", "jorvhopagent: dial <address>: <cause>".
platform::Result<std::unique_ptr<JorvHopAgent>> NewClient(const Config& config,
                                                          const std::filesystem::path& module = defaultModulePath());

}  // namespace ostrel::jorvhopagent
