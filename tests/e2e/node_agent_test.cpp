// The node agent step of start-up on the built binary: with an agent address
// the server logs whether the client was built, and serves either way;
// without one it says nothing about the agent.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "tests/doubles/agent_certs.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// Fixture with one certificate directory shared by the whole suite; each test starts its own
// server on a fresh port.
class NodeAgentStartTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A static pointer keeps the directory alive from before the first test until
    // TearDownTestSuite deletes it after the last.
    dir_ = new kit::TempDir("agent-e2e");
    // Writes ca.crt, agent.crt and agent.key into the directory; the agent double below is started
    // with these files.
    ASSERT_FALSE(doubles::makeAgentCerts(dir_->path()));
    // Client certificates that the server reads through JORVHOP_AGENT_CERT_DIR.
    clientDir_ = doubles::clientCertDir(dir_->path(), dir_->path(), "client");
  }
  static void TearDownTestSuite() { delete dir_; }

  // Starts the server with `env` and waits until it serves.
  std::unique_ptr<kit::BinaryProcess> startServer(Env env) {
    port_ = kit::freePort();
    auto server = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = std::move(env)});
    // These are EXPECT rather than ASSERT because the helper returns a value. The server is
    // returned even after a failure, so its stderr stays readable.
    EXPECT_FALSE(server->start());
    EXPECT_FALSE(server->waitForPort(port_)) << server->stderrText();
    return server;
  }

  // /health must answer 200 in every scenario, showing that the agent step never keeps the server
  // from serving.
  void expectHealthy() {
    auto health = kit::fetch("http://127.0.0.1:" + std::to_string(port_) + "/health");
    EXPECT_EQ(health.status, 200) << health.error;
  }

  static inline kit::TempDir* dir_ = nullptr;
  static inline fs::path clientDir_;
  unsigned short port_ = 0;
};

TEST_F(NodeAgentStartTest, ReachableAgentIsAnnounced) {
  kit::BinaryProcess agent({.args = {"--ca", dir_->path() / "ca.crt", "--cert", dir_->path() / "agent.crt", "--key",
                                     dir_->path() / "agent.key"},
                            .binary = fs::path(std::getenv("OSTREL_BINARY_DIR")) / "tests/doubles/agent_double",
                            .pipeStdin = true});
  ASSERT_FALSE(agent.start());
  // The agent double prints its bound address on stdout once it listens.
  ASSERT_TRUE(agent.waitForStdout("listening 127.0.0.1:")) << agent.stderrText();
  const std::string out = agent.stdoutText();
  const std::string address = out.substr(out.find("127.0.0.1:"), out.find('\n') - out.find("127.0.0.1:"));

  auto server = startServer({{"JORVHOP_AGENT_ADDR", address}, {"JORVHOP_AGENT_CERT_DIR", clientDir_}});
  // The whole line, including the newline, must match, so the server must echo the address exactly
  // as given.
  EXPECT_TRUE(server->waitForStderr("jorvhop: real container<->VM migration enabled via node agent " + address + "\n"))
      << server->stderrText();
  expectHealthy();
}

TEST_F(NodeAgentStartTest, BrokenCertificateDirectoryIsLoggedAndServingGoesOn) {
  // An empty directory has no ca.crt, so loading the client certificates fails before anything
  // dials port 1.
  const fs::path empty = dir_->path() / "empty";
  fs::create_directories(empty);
  auto server = startServer({{"JORVHOP_AGENT_ADDR", "127.0.0.1:1"}, {"JORVHOP_AGENT_CERT_DIR", empty}});
  // The path in the message is the empty directory joined with ca.crt.
  EXPECT_TRUE(server->waitForStderr(
      "jorvhop: node agent configured (127.0.0.1:1) but dial failed, toggle stays control-plane-only: "
      "jorvhopagent: load CA cert: open " + (empty / "ca.crt").string() + ": No such file or directory\n"))
      << server->stderrText();
  expectHealthy();
}

TEST_F(NodeAgentStartTest, NoAddressNoLine) {
  // The certificate directory and server name are set but no address is, and the agent step must
  // stay silent.
  auto server = startServer({{"JORVHOP_AGENT_CERT_DIR", clientDir_}, {"JORVHOP_AGENT_SERVER_NAME", "jorvainer-agent"}});
  expectHealthy();
  // Stopping the server first means stderr is complete before it is searched.
  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(20s), 0);
  EXPECT_EQ(server->stderrText().find("jorvhop"), std::string::npos) << server->stderrText();
}

}  // namespace
}  // namespace ostrel::tests
