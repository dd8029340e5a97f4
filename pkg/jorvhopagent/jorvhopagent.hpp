// The client of the node agent: the settings, the mutual-TLS channel and the
// toggle and suit calls behind the JorvHopAgent interface that the desktop
// store holds. Errors begin "jorvhopagent: "; nothing here logs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/generic/generic_stub.h>

#include "agentproto/agent.grpc.pb.h"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::jorvhopagent {

namespace pb = ::jorvainer::agent::v1;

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
  virtual platform::Error Close() = 0;
  // Asks for a suit of `suitType` ("default" when empty).
  virtual Reply<pb::GenerateSuitResponse> GenerateSuit(const platform::Context& ctx, const std::string& suitType) = 0;
  virtual Reply<pb::GetToggleStatusResponse> GetToggleStatus(const platform::Context& ctx,
                                                             const std::string& profileName,
                                                             const std::string& jorvainerName) = 0;
  // Switches the workload to `targetMode` ("container" or "vm", not checked here).
  virtual Reply<pb::ToggleWorkloadResponse> ToggleWorkload(const platform::Context& ctx, const std::string& profileName,
                                                           const std::string& jorvainerName,
                                                           const std::string& targetMode) = 0;
};

// The gRPC client. Safe for concurrent calls; Close must not race them.
class Client final : public JorvHopAgent {
 public:
  Client(std::shared_ptr<grpc::Channel> conn);
  ~Client() override;

  // Releases the channel; later calls fail. No error: gRPC closes without one.
  platform::Error Close() override;
  Reply<pb::GenerateSuitResponse> GenerateSuit(const platform::Context& ctx, const std::string& suitType) override;
  Reply<pb::GetToggleStatusResponse> GetToggleStatus(const platform::Context& ctx, const std::string& profileName,
                                                     const std::string& jorvainerName) override;
  Reply<pb::ToggleWorkloadResponse> ToggleWorkload(const platform::Context& ctx, const std::string& profileName,
                                                   const std::string& jorvainerName,
                                                   const std::string& targetMode) override;

 private:
  std::shared_ptr<grpc::Channel> conn_;
  std::unique_ptr<grpc::GenericStub> c_;  // calls the service's methods by path
};

// Loads ca.crt, client.crt and client.key from the certificate directory and
// builds a channel to the address with mutual TLS, TLS 1.3 at least, the CA
// as the only trust anchor and the server name as the name to verify and the
// calls' authority. Does not contact the agent: the channel connects on first
// use. Errors: "jorvhopagent: node agent address is empty",
// "jorvhopagent: load CA cert: <cause>", "jorvhopagent: parse CA cert from
// <dir>", "jorvhopagent: load client keypair: <cause>", "jorvhopagent: dial
// <address>: <cause>".
platform::Result<std::unique_ptr<Client>> NewClient(const Config& config);

}  // namespace ostrel::jorvhopagent
