// The thirteen MCP tools: their table (name, summary, description, argument
// record, handler, in registration order) and what each handler is handed.
// Handlers answer one ToolResult and never a protocol error; the four
// state-changing tools (deploy, destroy, app run, org create) also hand one
// record to the audit emitter on the paths they document.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pkg/mcpserver/actor.hpp"
#include "pkg/mcpserver/args.hpp"
#include "pkg/mcpserver/emitter.hpp"
#include "pkg/mcpserver/result.hpp"
#include "platform/context/context.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::mcpserver {

// What every tool call shares: settings read at each call (JORV_CLI,
// JORV_OSTREL_AGENT_MODEL, JORV_ORG_API_*, JORV_LEDGER_URL,
// JORV_FIPS_API_URL), the emitter, and the verbose flag.
struct ToolEnv {
  const platform::settings::Source& settings;
  Emitter& emitter;
  bool verbose = false;

  // With `verbose`: one process log line, "[mcp] " and the text with its
  // control characters escaped.
  void logf(std::string_view text) const;
};

// One tool call: its context (ended by cancellation, the client leaving, the
// request deadline or the end of input) and who is calling.
struct Call {
  platform::Context ctx = platform::Context::background();
  std::string clientName;     // from the session's initialize
  std::string clientVersion;
  Principal principal;        // empty id: none (standard input, or no key)
};

// The actor of one call: type "ai", the client, the model setting as it is
// now, the tool and the principal.
Actor actorFor(const ToolEnv& env, const Call& call, std::string_view tool);

using ToolHandler = ToolResult (*)(const ToolEnv& env, const Call& call, const Args& args);

struct ToolDef {
  std::string_view name;
  std::string_view summary;  // the line of the instructions text
  std::string_view description;
  ArgTable args;
  ToolHandler handler;
  // Runs child processes or calls out, so it may wait: standard input serves
  // it on a thread of its own. The others are short work in memory.
  bool blocking = true;
};

std::span<const ToolDef> toolTable();

// The handlers.
ToolResult handleConvert(const ToolEnv&, const Call&, const Args&);
ToolResult handleDeploy(const ToolEnv&, const Call&, const Args&);
ToolResult handleStatus(const ToolEnv&, const Call&, const Args&);
ToolResult handleLogs(const ToolEnv&, const Call&, const Args&);
ToolResult handleInspect(const ToolEnv&, const Call&, const Args&);
ToolResult handleList(const ToolEnv&, const Call&, const Args&);
ToolResult handleDestroy(const ToolEnv&, const Call&, const Args&);
ToolResult handleBases(const ToolEnv&, const Call&, const Args&);
ToolResult handleOrgCreate(const ToolEnv&, const Call&, const Args&);
ToolResult handleAppRun(const ToolEnv&, const Call&, const Args&);
ToolResult handleAttestSubmit(const ToolEnv&, const Call&, const Args&);
ToolResult handleComplianceScan(const ToolEnv&, const Call&, const Args&);
ToolResult handleFIPSStatus(const ToolEnv&, const Call&, const Args&);

}  // namespace ostrel::mcpserver
