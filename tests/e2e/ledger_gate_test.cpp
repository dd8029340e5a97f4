// The start-up compliance gate on the built binary: with
// JORV_COMPLIANCE_MODE=enforce the HTTP road refuses to start, with one exact
// line on standard error and exit status 2, unless the attestation endpoint
// and the ledger answer (any HTTP status counts as an answer).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "tests/kit/binary_process.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::tests {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// Shared start of every refusal line; each case adds the service and the reason.
const std::string kPrefix =
    "compliance_violation=true: refusing to start: compliance: JORV_COMPLIANCE_MODE=enforce but ";

// A loopback socket that accepts connections into its backlog and never
// answers them.
class SilentSocket {
 public:
  // Binding port 0 lets the kernel pick a free port, and getsockname reads it back. listen lets
  // the kernel finish TCP handshakes into the backlog of 16, but nothing accepts or reads, so a
  // client connects and then waits for a reply that never comes.
  SilentSocket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Closing the descriptor drops the pending connections and frees the port.
  ~SilentSocket() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// A RecordingServer is created only to obtain a port. It is destroyed at the end of the block, so
// nothing listens there afterwards and connections are refused.
std::string closedURL() {
  unsigned short port;
  {
    kit::RecordingServer gone;
    port = gone.port();
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

// The lines of `text` that begin with "compliance_violation".
std::vector<std::string> gateLines(const std::string& text) {
  // Splits on '\n', and a last line with no newline still counts. For "a\nb": start 0 gives "a",
  // start 2 finds no newline and takes "b" up to size 3, then start 4 ends the loop.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find("compliance_violation") != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

struct Outcome {
  // Empty when the process had not exited by the end of the wait.
  std::optional<int> status;
  std::string stderrText;
};

Outcome runGate(Env env, std::chrono::milliseconds wait = 20s) {
  // The mode is given with spaces around it and the gate still fires, so the value is trimmed;
  // OtherModesLeaveTheGateOff shows that the match is still case-sensitive.
  env.push_back({"JORV_COMPLIANCE_MODE", " enforce "});
  env.push_back({"JORV_AI_COMPLIANCE_DISABLE", "1"});
  kit::BinaryProcess p({.args = {"-addr", "127.0.0.1:" + std::to_string(kit::freePort())}, .env = env});
  EXPECT_FALSE(p.start());
  // stderr is read only after waitExit, so it holds everything the process wrote before it exited.
  Outcome o{p.waitExit(wait), ""};
  o.stderrText = p.stderrText();
  return o;
}

TEST(LedgerGate, RefusesToStartForEachReason) {
  // It answers with an HTTP status, which counts as reachable, so the ledger cases fail only on
  // the ledger.
  kit::RecordingServer answering;  // 404 to everything
  SilentSocket silent;
  const std::string closed = closedURL();
  struct Case {
    std::string name;
    Env env;
    std::string line;  // exact, or the prefix before "<reason text>" when `cause` is set
    bool cause;        // the line ends with a transport cause and "(set <key>)"
    std::string key;
  };
  // The attestation endpoint is checked first: each ledger case points JORV_OSTREL_TL_URL at the
  // answering server so only the ledger reason remains. The last case sets only TESSARYLEDGER_URL,
  // yet the line names LEDGER_URL, so that variable is read in its place. URLs appear in the line
  // as given, trailing slash included.
  const std::vector<Case> cases = {
      {"attestation endpoint unset", {}, kPrefix + "jorvostrel-mcp cannot emit provenance: JORV_OSTREL_TL_URL is unset "
                                                 "or empty (set JORV_OSTREL_TL_URL)",
       false, "JORV_OSTREL_TL_URL"},
      {"attestation endpoint refuses connections", {{"JORV_OSTREL_TL_URL", closed + "/"}},
       kPrefix + "jorvostrel-mcp cannot emit provenance: JORV_OSTREL_TL_URL=" + closed + "/ is unreachable: ", true,
       "JORV_OSTREL_TL_URL"},
      {"attestation endpoint never answers", {{"JORV_OSTREL_TL_URL", silent.url()}},
       kPrefix + "jorvostrel-mcp cannot emit provenance: JORV_OSTREL_TL_URL=" + silent.url() + " is unreachable: ",
       true, "JORV_OSTREL_TL_URL"},
      {"ledger unset", {{"JORV_OSTREL_TL_URL", answering.url()}},
       kPrefix + "jorvostrel-vibe cannot emit provenance: LEDGER_URL is unset or empty (set LEDGER_URL)", false,
       "LEDGER_URL"},
      {"fallback ledger refuses connections",
       {{"JORV_OSTREL_TL_URL", answering.url()}, {"TESSARYLEDGER_URL", closed}},
       kPrefix + "jorvostrel-vibe cannot emit provenance: LEDGER_URL=" + closed + " is unreachable: ", true,
       "LEDGER_URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    Outcome o = runGate(c.env);
    ASSERT_TRUE(o.status.has_value()) << "still running; stderr: " << o.stderrText;
    EXPECT_EQ(*o.status, 2);
    auto lines = gateLines(o.stderrText);
    // Exactly one gate line, so each refusal is reported once.
    ASSERT_EQ(lines.size(), 1u) << o.stderrText;
    if (c.cause) {
      EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
      // Being longer than the prefix by more than one character shows that some transport cause
      // follows the colon.
      EXPECT_GT(lines[0].size(), c.line.size() + 1);
      EXPECT_TRUE(lines[0].ends_with(" (set " + c.key + ")")) << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.line);
    }
    // Only the silent socket is timed, because only a connection that never answers makes the
    // probe wait its full limit.
    if (c.name == "attestation endpoint never answers") {
      // The probe waits its 5 seconds, and not much longer.
      auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, 4500ms);
      // The 12-second ceiling leaves room for process start and exit around the 5-second probe.
      EXPECT_LT(took, 12s);
    }
  }
}

// A 404 from the attestation endpoint and a 500 from the ledger still count as answers, so the
// gate lets the server start.
TEST(LedgerGate, AnyHTTPStatusLetsTheServerStart) {
  kit::RecordingServer tl;
  tl.reply("GET", "/attest/", {.status = 404});
  kit::RecordingServer ledger;
  ledger.reply("GET", "/", {.status = 500, .body = "down"});
  unsigned short port = kit::freePort();
  kit::BinaryProcess p({.args = {"-addr", "127.0.0.1:" + std::to_string(port)},
                        .env = {{"JORV_COMPLIANCE_MODE", "enforce"},
                                {"JORV_AI_COMPLIANCE_DISABLE", "yes"},
                                {"JORV_OSTREL_TL_URL", tl.url() + "/attest//"},
                                {"LEDGER_URL", ledger.url()}}});
  ASSERT_FALSE(p.start());
  ASSERT_FALSE(p.waitForPort(port)) << p.stderrText();
  // at(0) throws when no request arrived, which fails the test, so the probe must really have been
  // made.
  EXPECT_EQ(tl.requests().at(0).target, "/attest/");
  EXPECT_EQ(ledger.requests().at(0).target, "/");
  EXPECT_TRUE(gateLines(p.stderrText()).empty());
  p.signal(SIGTERM);
  // The server that passed the gate exits with status 0 on SIGTERM.
  EXPECT_EQ(p.waitExit(20s), 0);
}

TEST(LedgerGate, OtherModesLeaveTheGateOff) {
  // Only "enforce", after trimming, turns the gate on. These modes start the server even though
  // LEDGER_URL points at a closed port.
  for (std::string mode : {"Enforce", "ENFORCE", "audit"}) {
    SCOPED_TRACE(mode);
    unsigned short port = kit::freePort();
    kit::BinaryProcess p({.args = {"-addr", "127.0.0.1:" + std::to_string(port)},
                          .env = {{"JORV_COMPLIANCE_MODE", mode}, {"LEDGER_URL", closedURL()}}});
    ASSERT_FALSE(p.start());
    ASSERT_FALSE(p.waitForPort(port)) << p.stderrText();
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(20s), 0);
  }
}

}  // namespace
}  // namespace ostrel::tests
