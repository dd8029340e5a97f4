/*
 * Talks to the node agent over mutual TLS. dialClient reads the CA and the client key pair from
 * the certificate directory, builds the channel and wraps it in a Client holding a generic stub.
 * Each RPC method fills a protobuf request and passes it to invoke, which serializes it, runs it
 * through callUnary, decodes the reply bytes itself and copies them into a plain response struct
 * through the matching fromMessage overload. For toggle and suit calls, nodeOutcome then turns a
 * reply with success false into an error that keeps the response. Close drops the stub and
 * channel; any later call reports that the client is closed.
 */
#include <grpcpp/support/proto_buffer_reader.h>

#include <filesystem>

#include "agentproto/agent.grpc.pb.h"
#include "pkg/jorvhopagent/call.hpp"
#include "pkg/jorvhopagent/grpc_client.hpp"
#include "pkg/jorvhopagent/tls_channel.hpp"
#include "platform/crypto/pem.hpp"

namespace ostrel::jorvhopagent {
namespace {

namespace pb = ::jorvainer::agent::v1;
using platform::Error;

// Every error this file builds begins with this prefix, e.g. "jorvhopagent: GetToggleStatus rpc:
// client is closed".
constexpr std::string_view kPrefix = "jorvhopagent: ";

// False when no reply arrived or its bytes are not a `Response`.
bool decodeReply(grpc::ByteBuffer& bytes, google::protobuf::Message& response) {
  // An invalid buffer means UnaryCall wrote no reply into `out`, which happens when the call
  // failed.
  if (!bytes.Valid()) return false;
  grpc::ProtoBufferReader reader(&bytes);
  // Parsing reads the buffer's slices directly, without first copying them into one string.
  return response.ParseFromZeroCopyStream(&reader);
}

// invoke picks its Response type from the return type of the overload that takes its Message, so
// each reply message needs exactly one overload here.
ToggleWorkloadResponse fromMessage(const pb::ToggleWorkloadResponse& m) {
  return {.success = m.success(),
          .error = m.error(),
          .previous_mode = m.previous_mode(),
          .current_mode = m.current_mode(),
          .suit_hash = m.suit_hash(),
          .toggle_duration_ms = m.toggle_duration_ms()};
}

GetToggleStatusResponse fromMessage(const pb::GetToggleStatusResponse& m) {
  return {.current_mode = m.current_mode(),
          .suit_hash = m.suit_hash(),
          .last_toggled_at = m.last_toggled_at(),
          .ip_address = m.ip_address(),
          .bridge_name = m.bridge_name(),
          .overlay_path = m.overlay_path()};
}

GenerateSuitResponse fromMessage(const pb::GenerateSuitResponse& m) {
  return {.success = m.success(),
          .error = m.error(),
          .suit_hash = m.suit_hash(),
          .was_cached = m.was_cached(),
          .size_bytes = m.size_bytes()};
}

// Invokes the RPC `name` with the caller's context and shapes the outcome: a
// failed call gives "<name> rpc: <cause>" and no response. The reply is
// decoded here rather than by a typed stub, because gRPC's callback calls
// drop a reply that fails to decode and report success.
template <class Message>
auto invoke(grpc::GenericStub* stub, const platform::Context& ctx, std::string_view name,
            const google::protobuf::Message& request) {
  using Response = decltype(fromMessage(std::declval<Message>()));
  // For name "ToggleWorkload" this is "jorvhopagent: ToggleWorkload rpc", the head of every error
  // invoke returns.
  const std::string context = std::string(kPrefix) + std::string(name) + " rpc";
  // Close resets the stub, so a null stub means the client was closed and no call is attempted.
  if (stub == nullptr) return Reply<Response>{.response = std::nullopt, .error = Error(context + ": client is closed")};
  // The generic stub needs the full method path, e.g.
  // "/jorvainer.agent.v1.JorvainerAgent/ToggleWorkload".
  const std::string method = "/" + std::string(pb::JorvainerAgent::service_full_name()) + "/" + std::string(name);
  grpc::Slice bytes(request.SerializeAsString());
  grpc::ByteBuffer in(&bytes, 1);
  grpc::ByteBuffer out;
  // The lambda captures `in` and `out` by reference; they stay valid because callUnary returns
  // only after the completion callback has run.
  Error err = callUnary(ctx, [&](grpc::ClientContext* call, std::function<void(grpc::Status)> done) {
    stub->UnaryCall(call, method, grpc::StubOptions(), &in, &out, std::move(done));
  });
  Message response;
  // Decoding is tried only when the call succeeded; a reply that does not parse becomes an
  // Internal status, matching the text of other rpc errors.
  if (!err && !decodeReply(out, response)) {
    err = statusError(grpc::Status(grpc::StatusCode::INTERNAL, "failed to decode the reply"));
  }
  // A failed call or decode never yields a response, even if part of one was read.
  if (err) return Reply<Response>{.response = std::nullopt, .error = Error::wrap(context, err)};
  return Reply<Response>{.response = fromMessage(response), .error = {}};
}

// A reply whose `success` is false carries the node's failure as its error.
template <class Response>
Reply<Response> nodeOutcome(Reply<Response> reply, std::string_view failure) {
  // The node's own error text is appended after the failure phrase. With success false and an
  // empty error, the message ends in "failed on node: ".
  if (reply.response && !reply.response->success) {
    reply.error = Error(std::string(kPrefix) + std::string(failure) + reply.response->error);
  }
  return reply;
}

}  // namespace

platform::Result<std::unique_ptr<JorvHopAgent>> dialClient(const Config& config) {
  // An empty CertDir falls back to DefaultCertDir; the file names inside are fixed.
  const std::filesystem::path dir(config.CertDir.empty() ? std::string(DefaultCertDir) : config.CertDir);

  auto ca = platform::crypto::readCertificates(dir / "ca.crt");
  if (!ca) return Error::wrap("jorvhopagent: load CA cert", ca.error());
  // A readable file holding no certificate is refused here, before any channel is built.
  if (ca->count == 0) return Error("jorvhopagent: parse CA cert from " + dir.string());

  auto keyPair = platform::crypto::readKeyPair(dir / "client.crt", dir / "client.key");
  if (!keyPair) return Error::wrap("jorvhopagent: load client keypair", keyPair.error());

  // The name is used exactly as configured, blanks included; only an empty one is replaced by
  // DefaultServerName.
  const MutualTls tls{.caPem = std::move(ca->pem),
                      .keyPair = &*keyPair,
                      .serverName = config.ServerName.empty() ? std::string(DefaultServerName) : config.ServerName};
  auto channel = newMutualTlsChannel(config.Address, tls);
  if (!channel) return Error::wrap("jorvhopagent: dial " + config.Address, channel.error());
  // Converts to the interface pointer the Result holds.
  return std::unique_ptr<JorvHopAgent>(std::make_unique<Client>(std::move(*channel)));
}

// The stub is built on the same channel that conn_ keeps alive.
Client::Client(std::shared_ptr<grpc::Channel> conn)
    : conn_(std::move(conn)), c_(std::make_unique<grpc::GenericStub>(conn_)) {}

Client::~Client() = default;

// Repeated calls are harmless: resetting empty pointers does nothing, and each call returns no
// error.
Error Client::Close() {
  c_.reset();
  conn_.reset();
  return {};
}

Reply<ToggleWorkloadResponse> Client::ToggleWorkload(const platform::Context& ctx, const std::string& profileName,
                                                     const std::string& jorvainerName, const std::string& targetMode) {
  pb::ToggleWorkloadRequest request;
  request.set_profile_name(profileName);
  request.set_jorvainer_name(jorvainerName);
  request.set_target_mode(targetMode);
  // The request carries both names and the target mode as given, without checks.
  return nodeOutcome(invoke<pb::ToggleWorkloadResponse>(c_.get(), ctx, "ToggleWorkload", request),
                     "toggle failed on node: ");
}

Reply<GenerateSuitResponse> Client::GenerateSuit(const platform::Context& ctx, const std::string& suitType) {
  pb::GenerateSuitRequest request;
  // An empty suit type is sent as "default"; any other value is sent unchanged.
  request.set_suit_type(suitType.empty() ? "default" : suitType);
  return nodeOutcome(invoke<pb::GenerateSuitResponse>(c_.get(), ctx, "GenerateSuit", request),
                     "suit generation failed on node: ");
}

Reply<GetToggleStatusResponse> Client::GetToggleStatus(const platform::Context& ctx, const std::string& profileName,
                                                       const std::string& jorvainerName) {
  pb::GetToggleStatusRequest request;
  request.set_profile_name(profileName);
  request.set_jorvainer_name(jorvainerName);
  // This reply has no success field, so it skips nodeOutcome and only a failed call is an error.
  return invoke<pb::GetToggleStatusResponse>(c_.get(), ctx, "GetToggleStatus", request);
}

}  // namespace ostrel::jorvhopagent
