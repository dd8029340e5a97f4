// A node agent double: a gRPC server on 127.0.0.1 that speaks the whole
// JorvainerAgent service with mutual TLS (client certificate required and
// verified against the CA), records every call and plays scripted replies.
//
//   auto agent = AgentDouble::start({.caPath = d / "ca.crt", .certPath = d / "agent.crt", .keyPath = d / "agent.key"});
//   (*agent)->script("ToggleWorkload", {.reply = "success: true suit_hash: \"sha256:ab\""});
//   ... call (*agent)->address() ...
//   (*agent)->calls()[0].authority == "jorvainer-agent"
//
// A call without a script gets the empty reply of its RPC.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include "platform/errors/result.hpp"

namespace ostrel::tests::doubles {

// How the double answers one RPC.
struct Script {
  std::string reply{};                          // the response in protobuf text form
  std::optional<std::string> wire{};            // raw response bytes, in place of `reply`
  std::chrono::milliseconds delay{0};           // held this long (or until the caller gives up)
  std::optional<grpc::Status> status{};         // a gRPC error in place of a reply
};

struct RecordedCall {
  std::string method;     // "/jorvainer.agent.v1.JorvainerAgent/ToggleWorkload"
  std::string authority;  // the call's :authority
  std::string request;    // the request in protobuf text form
};

struct AgentDoubleOptions {
  std::string caPath{};    // the CA that client certificates must chain to
  std::string certPath{};  // the agent's certificate
  std::string keyPath{};
  std::function<void(const RecordedCall&)> onCall{};  // told of each call as it is recorded
};

class AgentDouble {
 public:
  static platform::Result<std::unique_ptr<AgentDouble>> start(const AgentDoubleOptions& options);
  ~AgentDouble();
  AgentDouble(const AgentDouble&) = delete;
  AgentDouble& operator=(const AgentDouble&) = delete;

  // "127.0.0.1:<port>".
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Sets how `rpc` (its bare name, e.g. "ToggleWorkload") is answered from now on.
  void script(const std::string& rpc, Script script);
  std::vector<RecordedCall> calls() const;

 private:
  class Service;
  class Reactor;
  AgentDouble() = default;

  mutable std::mutex mu_;
  std::condition_variable wake_;  // delayed replies wait on it
  bool stopping_ = false;
  std::map<std::string, Script, std::less<>> scripts_;
  std::vector<RecordedCall> calls_;
  std::function<void(const RecordedCall&)> onCall_;
  std::unique_ptr<grpc::CallbackGenericService> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace ostrel::tests::doubles
