/*
 * Checks the JSON-RPC behaviour of Server::handle and the session bookkeeping beneath it. The
 * Protocol fixture builds one Server with default emitter settings and a fresh settings store, and
 * sends every message through one Session owned by "ws", so state such as client info carries over
 * between sends within a test. The registry test gives SessionRegistry an injected clock, so idle
 * expiry is reached by moving a variable rather than by waiting. SessionCalls drives the
 * cancellation of in-flight call contexts directly.
 */
#include "pkg/mcpserver/server.hpp"

#include <gtest/gtest.h>

#include "pkg/mcpserver/catalog.hpp"
#include "pkg/mcpserver/result.hpp"

namespace ostrel::mcpserver {
namespace {

using platform::json::Value;

class Protocol : public ::testing::Test {
 protected:
  // The reply to one message, parsed; null for no reply.
  Value send(const std::string& text) {
    // The raw text goes in beside the parsed value, and each call gets a background context.
    auto reply = server->handle(session, platform::Context::background(), Value::parse(text), text);
    // A null Value stands for "no reply", which the notification checks test with is_null.
    return reply ? Value::parse(*reply) : Value();
  }

  std::shared_ptr<platform::settings::Values> settings = std::make_shared<platform::settings::Values>();
  std::unique_ptr<Server> server = Server::New({.Version = "1.2.3"}, {}, settings).value();
  Session session{"s", "ws"};
};

TEST_F(Protocol, InitializeNegotiatesTheVersion) {
  // An unsupported newer version and an empty one both get kLatestProtocolVersion, while the
  // supported older versions are echoed back.
  struct Case {
    const char* offered;
    const char* answered;
  } cases[] = {{"2025-11-25", "2025-06-18"}, {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"},
               {"", "2025-06-18"}};
  for (const auto& c : cases) {
    Value r = send(std::string(R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":")") +
                   c.offered + R"(","clientInfo":{"name":"cli","version":"9"}}})");
    EXPECT_EQ(r["id"], "i");
    EXPECT_EQ(r["result"]["protocolVersion"], c.answered) << c.offered;
    EXPECT_EQ(r["result"]["serverInfo"], Value::parse(R"({"name":"jorv-ostrel","version":"1.2.3"})"));
  }
  // Each initialize overwrites the fixture session's client info, so these are the values from the
  // last case.
  EXPECT_EQ(session.client().name, "cli");
  EXPECT_EQ(session.client().version, "9");
}

TEST_F(Protocol, InitializeKeepsABoundedClientInfo) {
  // 1 MiB of a two-byte character: the cut falls inside one and moves back before it.
  std::string name;
  // 2^19 copies of a two-byte character make 1 MiB. Byte 256 is a lead byte (0xC3), so prefixOf
  // keeps exactly kMaxClientInfo bytes of the name.
  for (int i = 0; i < (1 << 19); ++i) name += "\xC3\xA9";
  const std::string version(1 << 20, 'v');
  send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":")" + name + R"(","version":")" +
       version + R"("}}})");
  const Session::Client kept = session.client();
  EXPECT_EQ(kept.name, name.substr(0, Session::kMaxClientInfo));
  EXPECT_EQ(kept.version, version.substr(0, Session::kMaxClientInfo));

  // With "x" in front, byte 256 is a continuation byte (0xA9), so the cut steps back to 255: "x"
  // plus the first 254 bytes of the name.
  session.setClientInfo("x" + name, "");  // odd cap inside a character: one byte less
  EXPECT_EQ(session.client().name, "x" + name.substr(0, Session::kMaxClientInfo - 2));
}

TEST_F(Protocol, InstructionsText) {
  EXPECT_EQ(instructions(),
            "Jorv Ostrel MCP Server — Convert, deploy, and manage Jorvainer workloads.\n\nAvailable tools (13):\n"
            "- jorv_convert: Convert a Dockerfile to a Jorvainer manifest\n"
            "- jorv_deploy: Deploy a workload to Jorvainer nodes\n"
            "- jorv_status: Check workload status\n"
            "- jorv_logs: Get workload logs\n"
            "- jorv_inspect: Full transparency inspection of a workload\n"
            "- jorv_list: List all deployed workloads\n"
            "- jorv_destroy: Remove a workload\n"
            "- jorv_bases: List curated runtime bases\n"
            "- jorv_org_create: Create a new Jorv Ostrel organization\n"
            "- jorv_app_run: Run a containerized application from an OCI reference or manifest URL\n"
            "- jorv_attest_submit: Submit an attestation bundle to TessaryLedger\n"
            "- jorv_compliance_scan: Run a compliance scan against an image digest\n"
            "- jorv_fips_status: Report FIPS-140-3 build/runtime posture for a node\n\n"
            "Available resources:\n- jorv://bases — Curated runtime base catalog\n"
            "- jorv://info — Server info and capabilities");
}

TEST_F(Protocol, FormatJSONEscapesAndIndents) {
  Value v = Value::object();
  v["t"] = "<a> & b \xff";
  v["n"] = Value::array({1, 2.5});
  v["e"] = Value::object();
  EXPECT_EQ(formatJSON(v), "{\n  \"t\": \"\\u003ca\\u003e \\u0026 b \\ufffd\",\n  \"n\": [\n    1,\n    2.5\n  ],\n  \"e\": {}\n}");
}

TEST_F(Protocol, ListsInRegistrationOrder) {
  Value tools = send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"jorv_convert", "jorv_deploy", "jorv_status", "jorv_logs", "jorv_inspect",
                                             "jorv_list", "jorv_destroy", "jorv_bases", "jorv_org_create",
                                             "jorv_app_run", "jorv_attest_submit", "jorv_compliance_scan",
                                             "jorv_fips_status"}));
  // tools[1] is jorv_deploy, whose schema requires only "name". tools[9] is jorv_app_run.
  EXPECT_EQ(tools[1]["inputSchema"]["required"], Value::parse(R"(["name"])"));
  EXPECT_EQ(tools[9]["description"],
            "Launch a containerized application from an OCI reference, manifest URL, or named app catalog entry. Wraps "
            "`jorv app run` on the controlling node.");
  Value resources = send(R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})")["result"]["resources"];
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0]["uri"], "jorv://bases");
  Value prompts = send(R"({"jsonrpc":"2.0","id":3,"method":"prompts/list"})")["result"]["prompts"];
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1]["arguments"][0], Value::parse(R"({"name":"description","description":"Description of the workload to deploy","required":true})"));
  // The templates list is an empty array, and ping answers with an empty object.
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":4,"method":"resources/templates/list"})")["result"],
            Value::parse(R"({"resourceTemplates":[]})"));
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":5,"method":"ping"})")["result"], Value::object());
}

TEST_F(Protocol, ResourcesAndPrompts) {
  Value info = send(R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"jorv://info"}})");
  const Value& content = info["result"]["contents"][0];
  EXPECT_EQ(content["uri"], "jorv://info");
  EXPECT_EQ(content["mimeType"], "application/json");
  Value doc = Value::parse(content["text"].get<std::string>());
  // The info document has twelve capabilities against a tool_count of 13, and contains("status")
  // is false for them.
  EXPECT_EQ(doc["capabilities"].size(), 12u);
  EXPECT_FALSE(doc["capabilities"].contains("status"));
  EXPECT_EQ(doc["tool_count"], 13);
  EXPECT_EQ(doc["version"], "1.2.3");

  Value bases = send(R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"jorv://bases"}})");
  Value tool = send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"jorv_bases","arguments":{}}})");
  // The resource and the tool return the same text, a seven-element JSON value, and a successful
  // tool result carries no isError key.
  EXPECT_EQ(bases["result"]["contents"][0]["text"], tool["result"]["content"][0]["text"]);
  EXPECT_EQ(Value::parse(tool["result"]["content"][0]["text"].get<std::string>()).size(), 7u);
  EXPECT_FALSE(tool["result"].contains("isError"));

  Value prompt = send(R"({"jsonrpc":"2.0","id":4,"method":"prompts/get","params":{"name":"deploy_workload"}})");
  EXPECT_EQ(prompt["result"]["description"], "Deploy a workload to Jorvainer");
  // With no description argument, nothing stands between "Jorvainer: " and the following blank
  // line.
  EXPECT_TRUE(prompt["result"]["messages"][0]["content"]["text"].get<std::string>().starts_with(
      "Help me deploy this workload to Jorvainer: \n\nSteps:\n1. Use jorv_bases"));
  // The dockerfile argument is placed on its own between two blank lines.
  Value convert = send(
      R"({"jsonrpc":"2.0","id":5,"method":"prompts/get","params":{"name":"convert_dockerfile","arguments":{"dockerfile":"FROM x"}}})");
  EXPECT_EQ(convert["result"]["messages"][0]["content"]["text"],
            "Convert this Dockerfile to a Jorvainer manifest. Explain each mapping and flag anything that needs manual "
            "review.\n\nFROM x\n\nUse the jorv_convert tool to perform the conversion, then explain the results.");
}

TEST_F(Protocol, Errors) {
  // Errors are matched by code and by a substring of the message. A "lines" value sent as the
  // string "5" is refused rather than converted, and params given as an array fail as invalid
  // params. A missing jsonrpc, an object id or a non-string method each make the request invalid.
  struct Case {
    const char* message;
    int code;
    const char* text;  // part of the error message
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/unknown"})", kMethodNotFound, "Method not found"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}})", kInvalidParams, "unknown tool"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"jorv_status","arguments":{}}})", kInvalidParams,
       "missing required argument \"name\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"jorv_logs","arguments":{"name":"a","lines":"5"}}})",
       kInvalidParams, "argument \"lines\" must be an integer"},
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"jorv://nope"}})", kResourceNotFound,
       "Resource not found"},
      {R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":"nope"}})", kInvalidParams, "unknown prompt"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", kInvalidParams, "params"},
      {R"({"id":1,"method":"ping"})", kInvalidRequest, "Invalid Request"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", kInvalidRequest, "Invalid Request"},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", kInvalidRequest, "Invalid Request"},
  };
  for (const auto& c : cases) {
    Value r = send(c.message);
    EXPECT_EQ(r["error"]["code"], c.code) << c.message;
    EXPECT_NE(r["error"]["message"].get<std::string>().find(c.text), std::string::npos) << c.message << " " << r;
  }
  // Notifications and the client's responses get no reply.
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").is_null());
  // An unknown notification gets no reply, unlike an unknown request, and a response from the
  // client at the next line is dropped too.
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"no/such/notification"})").is_null());
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","id":9,"result":{}})").is_null());
}

TEST(SessionRegistry, BoundToItsOwnerBoundedAndExpiring) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock lambda reads now by reference, so adding to now moves the registry's time.
  SessionRegistry reg([&] { return now; });
  auto a = reg.open("ws1").value();
  // Sixteen random bytes, hex-encoded, give 32 characters.
  EXPECT_EQ(a->id().size(), 32u);
  EXPECT_EQ(reg.find(a->id(), "ws1"), a);
  EXPECT_EQ(reg.find(a->id(), "ws2"), nullptr);
  // Closing under another owner fails and leaves the session in place, as the following find
  // shows.
  EXPECT_FALSE(reg.close(a->id(), "ws2"));
  EXPECT_EQ(reg.find(a->id(), "ws1"), a);

  now += SessionRegistry::kIdle - std::chrono::seconds(1);
  EXPECT_EQ(reg.find(a->id(), "ws1"), a);  // used: idle time starts again
  // lastUsed was reset by the find before this. Exactly kIdle later, now - lastUsed >= kIdle
  // holds, so find erases the session.
  now += SessionRegistry::kIdle;
  EXPECT_EQ(reg.find(a->id(), "ws1"), nullptr);

  // One workspace at its share is refused; the others still open.
  std::shared_ptr<Session> last;
  // Session a was erased, so ws1 owns nothing and 500 opens succeed.
  for (std::size_t i = 0; i < SessionRegistry::kMaxSessionsPerOwner; ++i) last = reg.open("ws1").value();
  EXPECT_FALSE(reg.open("ws1"));
  EXPECT_TRUE(reg.open("ws2"));
  EXPECT_TRUE(reg.close(last->id(), "ws1"));
  EXPECT_TRUE(reg.open("ws1"));  // closing made room
  EXPECT_FALSE(reg.open("ws1"));

  // Every place taken: nobody opens.
  for (std::size_t i = 0; reg.size() < SessionRegistry::kMaxSessions; ++i) {
    // At this point ws1 holds 500 sessions and ws2 holds 1. The remaining 9499 spread over
    // filler0..filler19 (10000 / 500 = 20), about 475 each. That stays under the per-owner cap, so
    // only the global cap is reached.
    ASSERT_TRUE(reg.open("filler" + std::to_string(i % (SessionRegistry::kMaxSessions / SessionRegistry::kMaxSessionsPerOwner))));
  }
  // ws3 owns nothing, so this refusal comes from the global cap alone.
  EXPECT_FALSE(reg.open("ws3"));
  now += SessionRegistry::kIdle;
  // Every session was last used at the same instant, so all are now kIdle old. The full registry
  // forces a sweep that ends them all, leaving only the new one.
  EXPECT_TRUE(reg.open("ws1"));  // the idle ones made room
  EXPECT_EQ(reg.size(), 1u);
}

TEST(SessionCalls, CancelAndEnd) {
  Session s("id", "ws");
  auto one = s.begin("1", platform::Context::background());
  // Keys are plain strings, so "\"2\"" and "2" would be different calls.
  auto two = s.begin("\"2\"", platform::Context::background());
  s.cancel("1");
  EXPECT_TRUE(one.done());
  EXPECT_FALSE(two.done());
  // done forgets call one, so end then cancels only call two, which is still in flight.
  s.done("1");
  s.end();
  EXPECT_TRUE(two.done());
  // A call begun after end() gets an already-cancelled context.
  EXPECT_TRUE(s.begin("3", platform::Context::background()).done());
}

}  // namespace
}  // namespace ostrel::mcpserver
