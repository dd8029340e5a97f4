// The client against the node agent double over mutual TLS: what each call
// sends, how replies, node failures, deadlines, cancellation and damaged
// replies come back. The gRPC half is linked here as it is into the module
// (the double registers the same protobuf schema, which a process can hold
// once); the server's loading of the module is tested end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "agentproto/agent.pb.h"
#include "pkg/jorvhopagent/grpc_client.hpp"
#include "tests/doubles/agent_certs.hpp"
#include "tests/doubles/agent_double.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::jorvhopagent {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using tests::doubles::AgentDouble;
using tests::doubles::Script;

// Normal calls use this timeout so a hang fails the test instead of blocking it, while the
// deadline test sets its own short one.
constexpr auto kCallTimeout = 20s;  // far above any answer the double gives at once

// Certificates are made once for the whole suite; each test gets a fresh agent double and a client
// dialled to it.
class ClientTest : public testing::Test {
 protected:
  // The temp directory is a raw static pointer so it lives across tests and is deleted in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new tests::kit::TempDir("agent-client");
    // makeAgentCerts returns an error value, so false means success.
    ASSERT_FALSE(tests::doubles::makeAgentCerts(dir_->path()));
    // The client certificate directory holds the ca.crt, client.crt and client.key names that
    // dialClient reads.
    clientDir_ = tests::doubles::clientCertDir(dir_->path(), dir_->path(), "client");
  }
  static void TearDownTestSuite() { delete dir_; }

  // A new double per test keeps scripts and recorded calls from leaking between tests.
  void SetUp() override {
    auto agent = AgentDouble::start({.caPath = dir_->path() / "ca.crt",
                                     .certPath = dir_->path() / "agent.crt",
                                     .keyPath = dir_->path() / "agent.key"});
    ASSERT_TRUE(agent) << agent.error().message();
    agent_ = std::move(*agent);
    // Only the address and certificate directory are set, so the default server name is used.
    client_ = newClient({.Address = agent_->address(), .CertDir = clientDir_});
  }

  static std::unique_ptr<JorvHopAgent> newClient(const Config& config) {
    auto client = dialClient(config);
    EXPECT_TRUE(client) << client.error().message();
    // A failed dial is already reported by the EXPECT above; returning null lets the caller decide
    // whether to stop.
    return client ? std::move(*client) : nullptr;
  }

  // Starts from background, so only the timeout can end the call.
  static platform::Context callContext() { return platform::Context::background().withTimeout(kCallTimeout); }

  static inline tests::kit::TempDir* dir_ = nullptr;
  static inline std::filesystem::path clientDir_;
  std::unique_ptr<AgentDouble> agent_;
  std::unique_ptr<JorvHopAgent> client_;
};

TEST_F(ClientTest, ToggleSendsBothNamesAndTheModeUnderTheServerName) {
  agent_->script("ToggleWorkload", {.reply = R"(success: true previous_mode: "container" current_mode: "vm"
                                               suit_hash: "sha256:ab" toggle_duration_ms: 1234)"});
  auto reply = client_->ToggleWorkload(callContext(), "inst-1", "inst-1", "vm");
  ASSERT_FALSE(reply.error) << reply.error.message();
  ASSERT_TRUE(reply.response);
  EXPECT_EQ(reply.response->suit_hash, "sha256:ab");
  EXPECT_EQ(reply.response->toggle_duration_ms, 1234);

  // The double records each call's method path, authority and request text, so the test can check
  // what went on the wire.
  const auto calls = agent_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "/jorvainer.agent.v1.JorvainerAgent/ToggleWorkload");
  // The authority is the default server name, since SetUp set none.
  EXPECT_EQ(calls[0].authority, "jorvainer-agent");
  EXPECT_EQ(calls[0].request, R"(profile_name: "inst-1" jorvainer_name: "inst-1" target_mode: "vm")");
}

TEST_F(ClientTest, SuitTypeDefaultsWhenEmpty) {
  agent_->script("GenerateSuit",
                 {.reply = R"(success: true suit_hash: "sha256:cd" was_cached: true size_bytes: 4096)"});
  // The empty type is sent as "default"; "gpu" is sent unchanged.
  const std::pair<std::string, std::string> cases[] = {{"", R"(suit_type: "default")"}, {"gpu", R"(suit_type: "gpu")"}};
  for (const auto& [type, sent] : cases) {
    auto reply = client_->GenerateSuit(callContext(), type);
    ASSERT_FALSE(reply.error) << reply.error.message();
    EXPECT_EQ(reply.response->size_bytes, 4096);
    EXPECT_EQ(agent_->calls().back().request, sent);
    EXPECT_EQ(agent_->calls().back().method, "/jorvainer.agent.v1.JorvainerAgent/GenerateSuit");
  }
}

// The response is kept beside the error, so a caller can still read fields such as current_mode.
TEST_F(ClientTest, NodeFailureIsAnErrorBesideTheReply) {
  agent_->script("ToggleWorkload", {.reply = R"(success: false current_mode: "container")"});
  auto toggle = client_->ToggleWorkload(callContext(), "a", "a", "vm");
  // The scripted reply has no error text, so the message ends right after "node: ".
  EXPECT_EQ(toggle.error.message(), "jorvhopagent: toggle failed on node: ");
  ASSERT_TRUE(toggle.response);
  EXPECT_EQ(toggle.response->current_mode, "container");

  agent_->script("GenerateSuit", {.reply = R"(success: false error: "disk full")"});
  auto suit = client_->GenerateSuit(callContext(), "");
  EXPECT_EQ(suit.error.message(), "jorvhopagent: suit generation failed on node: disk full");
  EXPECT_TRUE(suit.response);
}

// No script is set, and the reply is expected to decode to a struct with every field at its
// default.
TEST_F(ClientTest, ToggleStatusWithEmptyFieldsIsNoError) {
  auto reply = client_->GetToggleStatus(callContext(), "a", "b");
  ASSERT_FALSE(reply.error) << reply.error.message();
  EXPECT_EQ(reply.response, GetToggleStatusResponse{});
  EXPECT_EQ(agent_->calls().back().request, R"(profile_name: "a" jorvainer_name: "b")");
}

// Every case ends in an error that is wrapped as "<prefix><method> rpc: " and carries no response.
TEST_F(ClientTest, FailedCallsGiveNoResponse) {
  struct Case {
    const char* name;
    Script script;
    // Only a prefix is compared, because the descriptions gRPC adds for decode and size failures
    // are not fixed here.
    const char* error;  // expected prefix of the error
  };
  // The gRPC status case shows the code-name table at work: NOT_FOUND is written as "NotFound".
  const Case cases[] = {
      {"gRPC status",
       {.status = grpc::Status(grpc::StatusCode::NOT_FOUND, "no such workload")},
       "jorvhopagent: ToggleWorkload rpc: rpc error: code = NotFound desc = no such workload"},
      {"truncated reply",
       {.wire = std::string("\x2a\x10sha", 5)},
       "jorvhopagent: ToggleWorkload rpc: rpc error: code = Internal"},
      {"oversized reply",
       {.wire = "\x2a" + std::string("\x80\x80\x80\x03", 4) + std::string(6 << 20, 'x')},
       "jorvhopagent: ToggleWorkload rpc: rpc error: code = ResourceExhausted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent_->script("ToggleWorkload", c.script);
    auto reply = client_->ToggleWorkload(callContext(), "a", "a", "vm");
    EXPECT_THAT(reply.error.message(), StartsWith(c.error));
    EXPECT_FALSE(reply.response);
  }
}

TEST_F(ClientTest, ReplyWithUnknownFieldsIsRead) {
  ::jorvainer::agent::v1::ToggleWorkloadResponse known;
  known.set_success(true);
  known.set_suit_hash("sha256:ef");
  // Extra bytes appended after a valid message do not stop the parse, and the known fields still
  // come through.
  agent_->script("ToggleWorkload", {.wire = known.SerializeAsString() + std::string("\x9a\x06\x03xyz", 6)});
  auto reply = client_->ToggleWorkload(callContext(), "a", "a", "vm");
  ASSERT_FALSE(reply.error) << reply.error.message();
  EXPECT_EQ(reply.response->suit_hash, "sha256:ef");
}

// The double would hold the call for 60s, but callUnary passes the 300ms deadline to gRPC, which
// ends the call with DeadlineExceeded.
TEST_F(ClientTest, CallerDeadlineTravelsToTheAgent) {
  agent_->script("ToggleWorkload", {.delay = 60s});
  auto reply = client_->ToggleWorkload(platform::Context::background().withTimeout(300ms), "a", "a", "vm");
  EXPECT_THAT(reply.error.message(),
              StartsWith("jorvhopagent: ToggleWorkload rpc: rpc error: code = DeadlineExceeded"));
  EXPECT_FALSE(reply.response);
}

// The cancel waits until the double has recorded the call, so it lands mid-call rather than before
// it starts.
TEST_F(ClientTest, CancellingTheCallerEndsTheCall) {
  agent_->script("GenerateSuit", {.delay = 60s});
  const auto ctx = platform::Context::background().withCancel();
  std::thread canceller([&] {
    while (agent_->calls().empty()) std::this_thread::sleep_for(5ms);
    // Cancelling wakes callUnary's watch, which sees the caller cancelled and calls TryCancel, and
    // gRPC reports Canceled.
    ctx.cancel();
  });
  auto reply = client_->GenerateSuit(ctx, "");
  canceller.join();
  EXPECT_THAT(reply.error.message(), StartsWith("jorvhopagent: GenerateSuit rpc: rpc error: code = Canceled"));
}

// The agent process dies while it holds the call: the connection closes
// mid-call and the call fails at once, long before its deadline.
TEST_F(ClientTest, AgentClosingTheConnectionMidCallFailsTheCall) {
  // The agent runs as a separate binary so a SIGKILL can end it without touching the test process.
  tests::kit::BinaryProcess agent({.args = {"--ca", dir_->path() / "ca.crt", "--cert", dir_->path() / "agent.crt",
                                            "--key", dir_->path() / "agent.key", "--hold", "ToggleWorkload=600000"},
                                   .binary = std::filesystem::path(std::getenv("OSTREL_BINARY_DIR")) /
                                             "tests/doubles/agent_double",
                                   .pipeStdin = true});
  ASSERT_FALSE(agent.start());
  // The double prints its address on stdout once it listens, so the test waits for it before
  // dialling.
  ASSERT_TRUE(agent.waitForStdout("listening 127.0.0.1:")) << agent.stderrText();
  const std::string out = agent.stdoutText();
  const auto at = out.find("127.0.0.1:");
  auto client = newClient({.Address = out.substr(at, out.find('\n') - at), .CertDir = clientDir_});

  std::thread killer([&] {
    // The kill waits for the double to log the call, so the connection closes while the call is
    // held.
    if (agent.waitForStdout("call /jorvainer.agent.v1.JorvainerAgent/ToggleWorkload")) agent.signal(SIGKILL);
  });
  auto reply = client->ToggleWorkload(callContext(), "a", "a", "vm");
  killer.join();
  EXPECT_THAT(reply.error.message(), StartsWith("jorvhopagent: ToggleWorkload rpc: rpc error: code = Unavailable"));
  EXPECT_FALSE(reply.response);
}

// Dialling does not need the agent to be up: building the client succeeds, and only the first call
// fails with Unavailable.
TEST_F(ClientTest, AgentDownAtStartBuildsAndFailsTheFirstCall) {
  // freePort supplies a port with nothing listening on it.
  auto down = newClient({.Address = "127.0.0.1:" + std::to_string(tests::kit::freePort()), .CertDir = clientDir_});
  ASSERT_TRUE(down);
  auto reply = down->ToggleWorkload(callContext(), "a", "a", "vm");
  EXPECT_THAT(reply.error.message(), StartsWith("jorvhopagent: ToggleWorkload rpc: rpc error: code = Unavailable"));
}

// The trailing blank is kept in the server name, and the call fails before the double records any
// call.
TEST_F(ClientTest, ServerNameIsUsedAsItStands) {
  auto blank = newClient({.Address = agent_->address(), .CertDir = clientDir_, .ServerName = "jorvainer-agent "});
  auto reply = blank->ToggleWorkload(callContext(), "a", "a", "vm");
  EXPECT_THAT(reply.error.message(), StartsWith("jorvhopagent: ToggleWorkload rpc: "));
  EXPECT_TRUE(agent_->calls().empty());
}

// Close is called twice to show a second call also returns no error.
TEST_F(ClientTest, CloseReleasesTheChannel) {
  EXPECT_FALSE(client_->Close());
  EXPECT_FALSE(client_->Close());
  auto reply = client_->GetToggleStatus(callContext(), "a", "a");
  // After Close, invoke sees a null stub and returns this exact message without trying a call.
  EXPECT_EQ(reply.error.message(), "jorvhopagent: GetToggleStatus rpc: client is closed");
}

// NewClient loads the gRPC half from a shared module, and each load failure names the module path
// and keeps the loader's cause.
TEST(NewClient, ModuleThatCannotBeLoadedIsAnError) {
  const tests::kit::TempDir dir("agent-module");
  const auto text = dir.path() / "text.so";
  // The file is filled with 4096 bytes so it is long enough to be read as a header, which makes
  // the loader's complaint the ELF header rather than the file's length.
  std::ofstream(text) << std::string(4096, 'x');  // long enough to be read as a header
  const Config config{.Address = "a:1"};
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir.path() / "missing.so", "cannot open shared object file"},
      {text, "invalid ELF header"},
  };
  for (const auto& [module, cause] : cases) {
    auto client = NewClient(config, module);
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error().message(), StartsWith("jorvhopagent: load client module " + module.string() + ": "));
    EXPECT_THAT(client.error().message(), HasSubstr(cause));
  }
  // Without an address there is nothing to load.
  EXPECT_EQ(NewClient({}, dir.path() / "missing.so").error().message(), "jorvhopagent: node agent address is empty");
}

// The address alone decides whether there is a config: missing or empty means none, and every
// value is kept exactly as given, blanks included.
TEST(ConfigFromEnv, AddressDecidesAndValuesStandAsGiven) {
  using platform::settings::Values;
  // Cert dir and server name alone do not make a config.
  EXPECT_FALSE(ConfigFromEnv(Values{{"JORVHOP_AGENT_CERT_DIR", "/certs"}, {"JORVHOP_AGENT_SERVER_NAME", "x"}}));
  EXPECT_FALSE(ConfigFromEnv(Values{{"JORVHOP_AGENT_ADDR", ""}, {"JORVHOP_AGENT_CERT_DIR", "/certs"}}));

  auto bare = ConfigFromEnv(Values{{"JORVHOP_AGENT_ADDR", "node1:7443"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->CertDir, "");
  EXPECT_EQ(bare->ServerName, "");

  // The blanks around each value are kept, not trimmed.
  auto blanks = ConfigFromEnv(Values{
      {"JORVHOP_AGENT_ADDR", " node1:7443 "}, {"JORVHOP_AGENT_CERT_DIR", " /c "}, {"JORVHOP_AGENT_SERVER_NAME", "n "}});
  ASSERT_TRUE(blanks);
  EXPECT_EQ(blanks->Address, " node1:7443 ");
  EXPECT_EQ(blanks->CertDir, " /c ");
  EXPECT_EQ(blanks->ServerName, "n ");
}

}  // namespace
}  // namespace ostrel::jorvhopagent
