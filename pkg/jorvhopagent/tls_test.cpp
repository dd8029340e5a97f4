// Building the client from its certificate directory, and the TLS handshake
// with agents whose certificates or protocol versions are wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "pkg/jorvhopagent/grpc_client.hpp"
#include "tests/doubles/agent_certs.hpp"
#include "tests/doubles/agent_double.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::jorvhopagent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using tests::doubles::clientCertDir;

class TlsTest : public testing::Test {
 protected:
  // One temporary directory and one set of generated certificates serve every test in the suite;
  // makeAgentCerts gives a falsy error on success.
  static void SetUpTestSuite() {
    dir_ = new tests::kit::TempDir("agent-tls");
    ASSERT_FALSE(tests::doubles::makeAgentCerts(certs()));
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path certs() { return dir_->path() / "certs"; }
  static fs::path root() { return dir_->path(); }
  // Calls dialClient directly, with no module to load and without NewClient's empty-address check.
  static platform::Result<std::unique_ptr<JorvHopAgent>> newClient(const Config& config) {
    return dialClient(config);
  }

  static inline tests::kit::TempDir* dir_ = nullptr;
};

// Each directory breaks one file. The expected messages follow the order of the checks: the CA
// file is opened, read and parsed before the client key pair is looked at.
TEST_F(TlsTest, BuildFailuresNameTheStepAndTheFile) {
  // An empty file name leaves that file out of the directory, as the expected "No such file"
  // errors show.
  const fs::path noCa = clientCertDir(certs(), root(), "no-ca", "");
  const fs::path caDir = clientCertDir(certs(), root(), "ca-dir", "");
  // A directory named ca.crt opens but cannot be read, which gives "Is a directory".
  fs::create_directory(caDir / "ca.crt");
  const fs::path caEmpty = clientCertDir(certs(), root(), "ca-empty", "");
  // Creates ca.crt with no bytes.
  std::ofstream(caEmpty / "ca.crt").flush();
  const fs::path caBinary = clientCertDir(certs(), root(), "ca-binary", "");
  // Bytes that are not PEM text, followed by 4096 zero bytes.
  std::ofstream(caBinary / "ca.crt", std::ios::binary)
      << std::string("\x00\xff\x30\x82\x01\x00", 6) << std::string(4096, '\x00');
  const fs::path caLarge = clientCertDir(certs(), root(), "ca-large", "");
  // 8 << 20 is 8388608 bytes of 'A', with no PEM markers in it.
  std::ofstream(caLarge / "ca.crt") << std::string(8 << 20, 'A');
  const fs::path caKeyOnly = clientCertDir(certs(), root(), "ca-key-only", "ca-key-only.crt");
  const fs::path noCert = clientCertDir(certs(), root(), "no-cert", "ca.crt", "");
  const fs::path keyEmpty = clientCertDir(certs(), root(), "key-empty", "ca.crt", "client.crt", "");
  std::ofstream(keyEmpty / "client.key").flush();
  // The key comes from another pair, so it opens and parses but does not match client.crt.
  const fs::path mismatch = clientCertDir(certs(), root(), "mismatch", "ca.crt", "client.crt", "client-mismatch.key");

  struct Case {
    Config config;
    std::string error;
  };
  const Case cases[] = {
      {{.Address = "a:1", .CertDir = noCa},
       "jorvhopagent: load CA cert: open " + (noCa / "ca.crt").string() + ": No such file or directory"},
      {{.Address = "a:1", .CertDir = caDir},
       "jorvhopagent: load CA cert: read " + (caDir / "ca.crt").string() + ": Is a directory"},
      {{.Address = "a:1", .CertDir = caEmpty}, "jorvhopagent: parse CA cert from " + caEmpty.string()},
      {{.Address = "a:1", .CertDir = caBinary}, "jorvhopagent: parse CA cert from " + caBinary.string()},
      {{.Address = "a:1", .CertDir = caLarge}, "jorvhopagent: parse CA cert from " + caLarge.string()},
      {{.Address = "a:1", .CertDir = caKeyOnly}, "jorvhopagent: parse CA cert from " + caKeyOnly.string()},
      {{.Address = "a:1", .CertDir = noCert},
       "jorvhopagent: load client keypair: open " + (noCert / "client.crt").string() + ": No such file or directory"},
      {{.Address = "a:1", .CertDir = keyEmpty},
       "jorvhopagent: load client keypair: no private key in " + (keyEmpty / "client.key").string()},
      {{.Address = "a:1", .CertDir = mismatch},
       "jorvhopagent: load client keypair: private key in " + (mismatch / "client.key").string() +
           " does not match certificate " + (mismatch / "client.crt").string()},
  };
  // ASSERT stops at the first case that unexpectedly builds a client, since `client.error()` would
  // then be meaningless.
  for (const auto& c : cases) {
    auto client = newClient(c.config);
    ASSERT_FALSE(client) << c.error;
    EXPECT_EQ(client.error().message(), c.error);
  }
}

TEST_F(TlsTest, EmptyCertDirMeansTheDefaultDirectory) {
  auto client = newClient({.Address = "a:1"});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(),
            "jorvhopagent: load CA cert: open /var/tessary/jorvainer/certs/ca.crt: No such file or directory");
}

// The agent's certificate is checked against ca.crt alone and against the
// server name; a certificate that only carries the name as its CN passes, as
// gRPC's own name check allows.
TEST_F(TlsTest, HandshakeAcceptsOnlyTheAgentTheCaVouchesFor) {
  struct Case {
    const char* agentCert;
    const char* clientCa;
    bool succeeds;
  };
  // Each case starts its own agent with the named certificate and gives the client its own
  // directory holding the named CA file.
  const Case cases[] = {
      {"agent", "ca.crt", true},
      {"agent-cn-only", "ca.crt", true},
      {"agent", "ca-broken-first.crt", true},
      {"agent-other-ca", "ca.crt", false},
      {"agent-wrong-name", "ca.crt", false},
      {"agent-expired", "ca.crt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agentCert) + " with " + c.clientCa);
    auto agent = tests::doubles::AgentDouble::start({.caPath = certs() / "ca.crt",
                                                     .certPath = certs() / (std::string(c.agentCert) + ".crt"),
                                                     .keyPath = certs() / (std::string(c.agentCert) + ".key")});
    ASSERT_TRUE(agent) << agent.error().message();
    auto client = newClient({.Address = (*agent)->address(),
                             .CertDir = clientCertDir(certs(), root(), std::string("hs-") + c.clientCa, c.clientCa)});
    // Building the client never contacts the agent, so it succeeds even for the cases whose
    // handshake must fail.
    ASSERT_TRUE(client) << client.error().message();
    // The channel connects on first use, so the handshake happens inside this call, bounded by the
    // 20 s context.
    auto reply = (*client)->GetToggleStatus(platform::Context::background().withTimeout(20s), "a", "a");
    if (c.succeeds) {
      EXPECT_FALSE(reply.error) << reply.error.message();
      // One recorded call shows the request got through the handshake to the agent.
      EXPECT_EQ((*agent)->calls().size(), 1u);
    } else {
      EXPECT_THAT(reply.error.message(),
                  StartsWith("jorvhopagent: GetToggleStatus rpc: rpc error: code = Unavailable"));
      // A refused handshake surfaces as Unavailable, and the agent records no call.
      EXPECT_TRUE((*agent)->calls().empty());
    }
  }
}

// A peer that speaks TLS 1.2 at most is refused in the handshake itself: the
// client asks for TLS 1.3 and nothing older.
TEST_F(TlsTest, PeerWithOnlyTls12IsRefused) {
  const unsigned short port = tests::kit::freePort();
  tests::kit::BinaryProcess server(
      {.args = {"s_server", "-tls1_2", "-alpn", "h2", "-Verify", "1", "-accept", "127.0.0.1:" + std::to_string(port),
                "-cert", certs() / "agent.crt", "-key", certs() / "agent.key", "-CAfile", certs() / "ca.crt"},
       .binary = "/usr/bin/openssl",
       .pipeStdin = true});  // held open: at its end s_server quits after one accept
  // start gives a falsy error on success.
  ASSERT_FALSE(server.start());
  // Waits for s_server to report it is listening, so the client's connection is not refused
  // outright.
  ASSERT_TRUE(server.waitForStdout("ACCEPT"));

  auto client =
      newClient({.Address = "127.0.0.1:" + std::to_string(port), .CertDir = clientCertDir(certs(), root(), "tls12")});
  ASSERT_TRUE(client) << client.error().message();
  // The first call makes the connection, so the handshake failure comes back as this call's error.
  auto reply = (*client)->ToggleWorkload(platform::Context::background().withTimeout(20s), "a", "a", "vm");
  EXPECT_THAT(reply.error.message(), StartsWith("jorvhopagent: ToggleWorkload rpc: "));
  // The TLS alert over the version mismatch shows up in the error text.
  EXPECT_THAT(reply.error.message(), HasSubstr("protocol version"));
  // s_server prints "CIPHER is" only after a completed handshake, so its absence shows none was
  // completed.
  EXPECT_THAT(server.stdoutText(), Not(HasSubstr("CIPHER is")));
}

}  // namespace
}  // namespace ostrel::jorvhopagent
