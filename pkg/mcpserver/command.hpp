// Runs the host programs of the tools (jorv, jorvainer, journalctl).
#pragma once

#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::mcpserver {

struct CommandOutput {
  std::string out;
  std::string err;
  platform::Error error;  // start failure, exit status other than 0, or killed
};

// Runs `program` (looked up on PATH, no shell) with `args`, standard input
// from /dev/null, both outputs captured (capped). The child's process group
// is killed when `ctx` ends (cancellation, disconnect, deadline); no limit
// of its own. A start failure comes back with its text in `err`.
CommandOutput runCommand(const platform::Context& ctx, const std::string& program,
                         const std::vector<std::string>& args);

// The product tool: JORV_CLI trimmed, or "jorv" when that is empty.
std::string jorvBin(const platform::settings::Source& settings);

// The text without surrounding white space: how the tools report output.
std::string trimmed(std::string_view s);

// Copies the members of `out` into `answer` when `out` is a JSON object (a
// member of the same name replaces the answer's); false when it is not one.
bool mergeObjectOutput(platform::json::Value& answer, std::string_view out);

// The arguments joined by blanks for a log line, with the value of every
// "--env KEY=VALUE" shown as KEY=***.
std::string loggedArgs(const std::vector<std::string>& args);

}  // namespace ostrel::mcpserver
