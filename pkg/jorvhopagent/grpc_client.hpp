// The gRPC half of the node agent client, built into the module that
// NewClient loads (module.cpp) and linked directly by nothing else but its
// tests: the generic stub over the mutual-TLS channel, and the conversion of
// the agent's messages into the replies of jorvhopagent.hpp.
#pragma once

#include <memory>

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

#include "pkg/jorvhopagent/jorvhopagent.hpp"

namespace ostrel::jorvhopagent {

class Client final : public JorvHopAgent {
 public:
  explicit Client(std::shared_ptr<grpc::Channel> conn);
  ~Client() override;

  platform::Error Close() override;
  Reply<GenerateSuitResponse> GenerateSuit(const platform::Context& ctx, const std::string& suitType) override;
  Reply<GetToggleStatusResponse> GetToggleStatus(const platform::Context& ctx, const std::string& profileName,
                                                 const std::string& jorvainerName) override;
  Reply<ToggleWorkloadResponse> ToggleWorkload(const platform::Context& ctx, const std::string& profileName,
                                               const std::string& jorvainerName,
                                               const std::string& targetMode) override;

 private:
  std::shared_ptr<grpc::Channel> conn_;
  std::unique_ptr<grpc::GenericStub> c_;  // calls the service's methods by path
};

// NewClient's work once the module is loaded and the address is known to be
// set: the certificates, the TLS settings and the channel, with NewClient's
// errors.
platform::Result<std::unique_ptr<JorvHopAgent>> dialClient(const Config& config);

}  // namespace ostrel::jorvhopagent
