#include "pkg/jorvhopagent/tls_channel.hpp"

#include <grpc/grpc.h>
#include <grpc/grpc_security.h>
#include <grpcpp/channel.h>
#include <grpcpp/support/client_interceptor.h>

// gRPC's SSL channel credentials. The library exports this member but no
// public header declares it; it is the only way to raise the minimum TLS
// version of a grpc++ 1.51 client. The build checks at configure time that
// the symbol links.
class grpc_ssl_credentials {
 public:
  void set_min_tls_version(grpc_tls_version min_tls_version);
};

namespace ostrel::jorvhopagent {

platform::Result<std::shared_ptr<grpc::Channel>> newMutualTlsChannel(const std::string& target, const MutualTls& tls) {
  // The C core must be initialised before its first call; the channel keeps
  // its own reference, so this one is released on the way out.
  grpc_init();
  struct Release {
    ~Release() { grpc_shutdown(); }
  } release;

  grpc_ssl_pem_key_cert_pair pair{tls.keyPair->keyPem.str().c_str(), tls.keyPair->certChainPem.c_str()};
  grpc_channel_credentials* creds = grpc_ssl_credentials_create_ex(tls.caPem.c_str(), &pair, nullptr, nullptr);
  if (creds == nullptr) return platform::Error("gRPC refused the TLS credentials");
  // grpc_ssl_credentials derives from grpc_channel_credentials alone.
  reinterpret_cast<grpc_ssl_credentials*>(creds)->set_min_tls_version(TLS1_3);

  std::string name = tls.serverName;
  grpc_arg arg{};
  arg.type = GRPC_ARG_STRING;
  arg.key = const_cast<char*>(GRPC_SSL_TARGET_NAME_OVERRIDE_ARG);
  arg.value.string = name.data();
  const grpc_channel_args args{1, &arg};
  grpc_channel* channel = grpc_channel_create(target.c_str(), creds, &args);
  grpc_channel_credentials_release(creds);
  if (channel == nullptr) return platform::Error("gRPC refused the channel");
  return grpc::CreateChannelInternal("", channel, {});
}

}  // namespace ostrel::jorvhopagent
