/*
 * Tests both transports of the MCP server. The HTTP fixture builds one request per send,
 * optionally places a workspace in its context, runs it through the gate middleware wrapped around
 * the server's HTTP handler, and keeps status, body and session header; cases cover the session
 * lifecycle, rejected bodies and the unauthenticated reply. A table test checks which principal a
 * request yields depending on whether its peer is a trusted proxy. The stdio fixture feeds
 * RunStdio through one pipe and reads its replies from another, covering a quiet end of input, a
 * cancellation overtaking a slow call, and a cancelled context ending the run.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "internal/auth/auth.hpp"
#include "internal/clientip/clientip.hpp"
#include "pkg/mcpserver/http_transport.hpp"
#include "pkg/mcpserver/server.hpp"
#include "tests/doubles/attestation_ledger.hpp"
#include "tests/kit/log_lines.hpp"
#include "tests/kit/stub_programs.hpp"
#include "platform/http/recorder.hpp"

namespace ostrel::mcpserver {
namespace {

namespace http = platform::http;
using platform::json::Value;

// A complete initialize request; open() sends it without a session header to obtain a new session
// id.
constexpr const char* kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","clientInfo":{"name":"c","version":"1"}}})";
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

// code() reads error.code from the body, so it is meaningful only for replies carrying a JSON-RPC
// error.
struct Reply {
  int status;
  std::string body;
  std::string sessionID;
  int code() const { return Value::parse(body)["error"]["code"]; }
};

class HTTPTransport : public ::testing::Test {
 protected:
  Reply send(std::string method, std::string body, std::vector<std::pair<std::string, std::string>> headers,
             const char* workspace = "ws1") {
    auto r = http::newRequest(std::move(method), "/mcp", std::move(body));
    for (auto& [k, v] : headers) r.headers.add(k, v);
    // A null workspace leaves the request without one, which the gate answers with 401 as GateBody
    // checks.
    if (workspace) r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{workspace, "Team"}));
    http::ResponseRecorder w;
    handler(w, r);
    return {w.status(), w.body(), std::string(w.header().get("Mcp-Session-Id"))};
  }
  // Starts a session in the given workspace; a non-200 reply fails the test through EXPECT but the
  // id is still returned.
  std::string open(const char* workspace = "ws1") {
    Reply r = send("POST", kInit, {}, workspace);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.sessionID;
  }

  std::unique_ptr<Server> server =
      Server::New({}, {}, std::make_shared<platform::settings::Values>()).value();
  // Every request passes MCPGateMiddleware before the server's handler, so the auth gate is part
  // of every case.
  http::Handler handler = MCPGateMiddleware(server->HTTPHandler());
};

TEST_F(HTTPTransport, SessionLifecycle) {
  std::string id = open();
  // The unknown-session case below uses 32 'a's, an id of the same length that differs only in
  // value.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(send("POST", kPing, {{"Mcp-Session-Id", id}, {"MCP-Protocol-Version", "2025-06-18"}}).status, 200);
  // A notification gets no JSON-RPC reply, so the answer is 202 rather than 200.
  EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {{"Mcp-Session-Id", id}}).status,
            202);
  // Each case is refused without touching the session; a session belonging to another workspace
  // answers 404 exactly like an unknown id, for both POST and DELETE.
  struct Case {
    const char* name;
    std::string method, body;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* workspace;
    int status;
  } cases[] = {
      {"no session header", "POST", kPing, {}, "ws1", 400},
      {"unknown session", "POST", kPing, {{"Mcp-Session-Id", std::string(32, 'a')}}, "ws1", 404},
      {"another workspace's session", "POST", kPing, {{"Mcp-Session-Id", id}}, "ws2", 404},
      {"another workspace's delete", "DELETE", "", {{"Mcp-Session-Id", id}}, "ws2", 404},
      {"delete without header", "DELETE", "", {}, "ws1", 400},
      {"unsupported protocol version", "POST", kPing, {{"Mcp-Session-Id", id}, {"MCP-Protocol-Version", "1999-01-01"}}, "ws1", 400},
      {"get", "GET", "", {{"Mcp-Session-Id", id}}, "ws1", 405},
      {"put", "PUT", kPing, {{"Mcp-Session-Id", id}}, "ws1", 405},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.method, c.body, c.headers, c.workspace).status, c.status) << c.name;
  // None of that changed the session.
  EXPECT_EQ(send("POST", kPing, {{"Mcp-Session-Id", id}}).status, 200);
  // DELETE ends the session; afterwards the same id is unknown and answers 404.
  EXPECT_EQ(send("DELETE", "", {{"Mcp-Session-Id", id}}).status, 200);
  EXPECT_EQ(send("POST", kPing, {{"Mcp-Session-Id", id}}).status, 404);
}

TEST_F(HTTPTransport, BadBodies) {
  std::string id = open();
  // Only the oversized body (kMaxBody plus one byte) answers 413; every other bad body answers 400
  // with a JSON-RPC code, and 100000 opening brackets are reported as a parse error rather than
  // exhausting the parser.
  struct Case {
    const char* name;
    std::string body;
    int status, code;
  } cases[] = {
      {"malformed", "{\"jsonrpc\":", 400, kParseError},
      {"batch", "[" + std::string(kPing) + "]", 400, kInvalidRequest},
      {"not an object", "42", 400, kInvalidRequest},
      {"too large", std::string(kMaxBody + 1, ' '), 413, kInvalidRequest},
      {"deep nesting", std::string(100000, '['), 400, kParseError},
  };
  for (const auto& c : cases) {
    Reply r = send("POST", c.body, {{"Mcp-Session-Id", id}});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.code(), c.code) << c.name;
  }
}

TEST_F(HTTPTransport, GateBody) {
  // Without a workspace the gate refuses before the server sees the body; the reply is compared
  // byte for byte, including the escaped angle brackets and the trailing newline.
  Reply r = send("POST", kInit, {}, nullptr);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body,
            R"({"error":{"code":-32001,"message":"MCP requires authentication. Provide an API key via Authorization: Bearer \u003ckey\u003e or X-API-Key header."},"jsonrpc":"2.0"})"
            "\n");
}

TEST(Principal, UserHeadersOnlyFromATrustedProxy) {
  auto proxies = std::make_shared<const clientip::TrustedProxies>(clientip::parseCIDRs("10.0.0.0/8"));
  struct Case {
    const char* name;
    const char* remote;
    const char* sub;
    bool withWorkspace;
    std::optional<Principal> want;
  } cases[] = {
      {"proxy names a human", "10.0.0.1:1", " alice ", true, Principal{"human", "alice", "a@x"}},
      {"other peer: the workspace", "192.0.2.1:1", "alice", true, Principal{"organization", "ostrel:ws1", "Team"}},
      {"blank subject: the workspace", "10.0.0.1:1", "  ", true, Principal{"organization", "ostrel:ws1", "Team"}},
      {"anonymous", "192.0.2.1:1", "alice", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = http::newRequest("POST", "/mcp", "", c.remote);
    r.headers.set("X-Jorv-User-Sub", c.sub);
    r.headers.set("X-Jorv-User-Email", " a@x ");
    r.ctx = clientip::withTrustedProxies(r.ctx, proxies);
    if (c.withWorkspace) r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{"ws1", "Team"}));
    auto got = principalFromRequest(r);
    // ASSERT stops the case when presence differs, so the field checks below only ever dereference
    // a present value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->type, c.want->type) << c.name;
      EXPECT_EQ(got->id, c.want->id) << c.name;
      EXPECT_EQ(got->display, c.want->display) << c.name;
    }
  }
}

// Standard input through a pipe; the replies from another pipe.
class Stdio : public ::testing::Test {
 protected:
  // in_ carries standard input into RunStdio; out_ collects the replies it writes.
  void SetUp() override {
    ASSERT_EQ(pipe(in_), 0);
    ASSERT_EQ(pipe(out_), 0);
  }
  void TearDown() override {
    // Only descriptors still open are closed; closeInput and output set the ends they close to -1,
    // so none is closed twice.
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void write(std::string_view text) { ASSERT_EQ(::write(in_[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  void closeInput() {
    // Closing the only write end makes RunStdio's read return 0, its end of input.
    close(in_[1]);
    in_[1] = -1;
  }
  // Everything written, once the writer side is closed.
  std::string output() {
    // out_[1] is the descriptor RunStdio writes to, so call this only after RunStdio returned.
    // Replies sit in the pipe until this read, so a test's total output must fit the pipe buffer.
    close(out_[1]);
    out_[1] = -1;
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(out_[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::unique_ptr<Server> server = Server::New({}, {}, std::make_shared<platform::settings::Values>()).value();
};

TEST_F(Stdio, ClosedInputEndsQuietly) {
  closeInput();
  // End of input before any message: RunStdio returns no error and writes nothing.
  EXPECT_FALSE(server->RunStdio(platform::Context::background(), in_[0], out_[1]));
  EXPECT_EQ(output(), "");
}

TEST_F(Stdio, ACancellationOvertakesItsCall) {
  tests::kit::StubPrograms stubs;
  // The status stub sleeps, so the jorv_status call is still running when the cancellation
  // arrives.
  stubs.sleepFor("jorv-status", 30);
  platform::Error err;
  std::thread run([&] { err = server->RunStdio(platform::Context::background(), in_[0], out_[1]); });
  write(std::string(kInit) + "\n");
  write(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"jorv_status","arguments":{"name":"web"}}})"
        "\n");
  // Gives the reading thread time to start call 7 on its own thread before the cancellation is
  // written.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  // The blank and whitespace-only lines are skipped, the cancellation of id 7 is served while that
  // call still runs, and "not json" earns a parse error with a null id.
  write("\n  \n" R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})" "\nnot json\n");
  write(std::string(kPing));  // the last line needs no line break
  closeInput();
  run.join();
  // Finishing within 10 seconds shows the run did not wait out the sleeping stub.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(err);
  std::string out = output();
  std::vector<Value> replies;
  for (std::size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    replies.push_back(Value::parse(out.substr(pos, nl - pos)));
  }
  // Four replies: initialize, call 7, the ping and the parse error; the notification and the blank
  // lines answer nothing.
  ASSERT_EQ(replies.size(), 4u) << out;
  std::map<std::string, Value> byID;
  // Replies are keyed by their dumped id, so the parse error is found under "null"; the initialize
  // reply under "1" is not checked.
  for (auto& r : replies) byID[r["id"].dump()] = r;
  EXPECT_EQ(byID["7"]["result"]["isError"], true);
  EXPECT_EQ(byID["2"]["result"], Value::object());
  EXPECT_EQ(byID["null"]["error"]["code"], kParseError);
}

// Nothing but the context ends this run: input stays open, and RunStdio sees the cancellation
// through ctx.done() between its short polls.
TEST_F(Stdio, TheEndOfTheContextEndsTheRunAndItsCalls) {
  tests::kit::StubPrograms stubs;
  stubs.sleepFor("jorv-status", 30);
  auto ctx = platform::Context::background().withCancel();
  platform::Error err;
  std::thread run([&] { err = server->RunStdio(ctx, in_[0], out_[1]); });
  write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"jorv_status","arguments":{"name":"web"}}})"
        "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  ctx.cancel();  // input stays open
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(err);
  // The call ended with the context still answers, as a tool error; output holds that single
  // reply, parsed as a whole.
  EXPECT_EQ(Value::parse(output())["result"]["isError"], true);
}

}  // namespace
}  // namespace ostrel::mcpserver
