// A gRPC channel with mutual TLS whose minimum protocol version is TLS 1.3,
// which grpc++'s public credential options cannot express.
#pragma once

#include <memory>
#include <string>

#include <grpcpp/channel.h>

#include "platform/crypto/pem.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::jorvhopagent {

struct MutualTls {
  std::string caPem;  // the only trust anchors
  const platform::crypto::KeyPair* keyPair;
  std::string serverName;  // verified in the peer's certificate, sent by SNI and as :authority
};

// A channel to `target` that connects on first use. Fails only when gRPC
// refuses the credentials or the channel.
platform::Result<std::shared_ptr<grpc::Channel>> newMutualTlsChannel(const std::string& target, const MutualTls& tls);

}  // namespace ostrel::jorvhopagent
