/*
 * Implements the agent double on gRPC's callback generic service. Each call gets a Reactor that
 * reads one request and resolves the method against the JorvainerAgent service descriptor. It
 * parses the bytes into that method's request type, records the call under the double's mutex and
 * answers from the script stored for the bare RPC name. Delayed answers wait on the shared
 * condition variable, which OnCancel and the destructor signal. The double owns the server and the
 * service, and each reactor deletes itself when gRPC reports the call done.
 */
#include "tests/doubles/agent_double.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "agentproto/agent.pb.h"

namespace ostrel::tests::doubles {
namespace {

namespace gp = google::protobuf;

// Full method names outside this prefix are treated as unknown methods.
constexpr std::string_view kServicePrefix = "/jorvainer.agent.v1.JorvainerAgent/";

platform::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves the ifstream failed, so the error names the path.
  if (!in) return platform::Error("read " + path);
  return text.str();
}

const gp::MethodDescriptor* findMethod(const std::string& path) {
  if (path.rfind(kServicePrefix, 0) != 0) return nullptr;
  // Takes the first service declared in the same .proto file as ToggleWorkloadRequest and looks up
  // the remaining bare name. It returns nullptr for an unknown name.
  const auto* service = jorvainer::agent::v1::ToggleWorkloadRequest::descriptor()->file()->service(0);
  return service->FindMethodByName(path.substr(kServicePrefix.size()));
}

std::unique_ptr<gp::Message> newMessage(const gp::Descriptor* type) {
  // Builds an empty message of the descriptor's runtime type, so one reactor serves every RPC
  // without per-method code.
  return std::unique_ptr<gp::Message>(gp::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

}  // namespace

// One call: reads the request, records it, answers as scripted.
class AgentDouble::Reactor final : public grpc::ServerGenericBidiReactor {
 public:
  // Each RPC is unary, so the single read started here is the only one.
  Reactor(AgentDouble* agent, grpc::GenericCallbackServerContext* ctx) : agent_(agent), ctx_(ctx) { StartRead(&in_); }

  void OnReadDone(bool ok) override {
    const gp::MethodDescriptor* method = findMethod(ctx_->method());
    // ok is false when no request message arrived, for example when the client ended the stream.
    if (!ok || method == nullptr) {
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + ctx_->method()));
      return;
    }
    auto request = newMessage(method->input_type());
    std::string bytes;
    std::vector<grpc::Slice> slices;
    // A ByteBuffer can be split across several slices, which are joined in order into one byte
    // string.
    if (in_.Dump(&slices).ok()) {
      for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    if (!request->ParseFromString(bytes)) {
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "malformed request"));
      return;
    }
    Script script;
    {
      // Recording and script lookup share one lock. onCall_ runs with mu_ held, so the callback
      // must not call calls() or script().
      std::lock_guard lock(agent_->mu_);
      agent_->calls_.push_back(
          {.method = ctx_->method(), .authority = ctx_->host(), .request = request->ShortDebugString()});
      if (agent_->onCall_) agent_->onCall_(agent_->calls_.back());
      // With no script, the default Script applies: an empty reply text parses to the empty
      // message, with no delay.
      if (auto it = agent_->scripts_.find(method->name()); it != agent_->scripts_.end()) script = it->second;
    }
    if (script.delay.count() == 0) {
      answer(*method, script);
      return;
    }
    // Held on a thread of its own so the server's threads stay free; ends
    // early when the caller gives up or the double stops.
    std::thread([this, method, script] {
      {
        std::unique_lock lock(agent_->mu_);
        // Waits out the delay unless cancellation or shutdown wakes it first. It answers even
        // then, because the reactor must still finish before OnDone runs and frees it.
        agent_->wake_.wait_for(lock, script.delay, [&] { return cancelled_.load() || agent_->stopping_; });
      }
      answer(*method, script);
    }).detach();
  }

  void OnCancel() override {
    // The flag is set before notifying under mu_, so the waiting predicate sees it on wake-up.
    cancelled_ = true;
    std::lock_guard lock(agent_->mu_);
    agent_->wake_.notify_all();
  }

  void OnWriteDone(bool) override {}
  // Runs after Finish completes, so the delay thread has already finished with this reactor by
  // then.
  void OnDone() override { delete this; }

 private:
  void answer(const gp::MethodDescriptor& method, const Script& script) {
    // A scripted status wins over wire bytes, and wire bytes win over the text reply.
    if (script.status) {
      Finish(*script.status);
      return;
    }
    std::string wire;
    if (script.wire) {
      wire = *script.wire;
    } else {
      auto reply = newMessage(method.output_type());
      if (!gp::TextFormat::ParseFromString(script.reply, reply.get())) {
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "bad scripted reply for " + method.name()));
        return;
      }
      wire = reply->SerializeAsString();
    }
    grpc::Slice slice(wire);
    out_ = grpc::ByteBuffer(&slice, 1);
    // Sends the one reply and the OK status in a single operation.
    StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
  }

  AgentDouble* agent_;
  grpc::GenericCallbackServerContext* ctx_;
  grpc::ByteBuffer in_;
  grpc::ByteBuffer out_;
  // Atomic because the gRPC thread sets it while the delay thread's predicate reads it.
  std::atomic<bool> cancelled_{false};
};

class AgentDouble::Service final : public grpc::CallbackGenericService {
 public:
  explicit Service(AgentDouble* agent) : agent_(agent) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(agent_, ctx);
  }

 private:
  AgentDouble* agent_;
};

platform::Result<std::unique_ptr<AgentDouble>> AgentDouble::start(const AgentDoubleOptions& options) {
  auto ca = readFile(options.caPath);
  auto cert = readFile(options.certPath);
  auto key = readFile(options.keyPath);
  // The first failure in ca, cert, key order is returned.
  for (const auto* file : {&ca, &cert, &key}) {
    if (!*file) return file->error();
  }
  grpc::SslServerCredentialsOptions tls(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  tls.pem_root_certs = *ca;
  tls.pem_key_cert_pairs.push_back({.private_key = *key, .cert_chain = *cert});

  std::unique_ptr<AgentDouble> agent(new AgentDouble());
  agent->onCall_ = options.onCall;
  // The service is declared before server_, so it is destroyed after the server that uses it.
  agent->service_ = std::make_unique<Service>(agent.get());
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port. port_ is filled once BuildAndStart succeeds and
  // stays 0 if binding failed.
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &agent->port_);
  builder.RegisterCallbackGenericService(agent->service_.get());
  agent->server_ = builder.BuildAndStart();
  if (!agent->server_ || agent->port_ == 0) return platform::Error("agent double: cannot listen on 127.0.0.1");
  return agent;
}

AgentDouble::~AgentDouble() {
  {
    std::lock_guard lock(mu_);
    // Delayed calls are woken before Shutdown, so they answer at once rather than holding the
    // server up to the five-second deadline.
    stopping_ = true;
  }
  wake_.notify_all();
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

void AgentDouble::script(const std::string& rpc, Script script) {
  std::lock_guard lock(mu_);
  // Replaces any earlier script. Calls whose lookup happens after this see the new one.
  scripts_[rpc] = std::move(script);
}

std::vector<RecordedCall> AgentDouble::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace ostrel::tests::doubles
