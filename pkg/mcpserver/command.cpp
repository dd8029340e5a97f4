/*
 * Helpers the tools use to run host programs and shape their output: running a program with
 * captured output, choosing the product binary, trimming text, merging JSON output into an answer,
 * and masking environment values for log lines.
 */
#include "pkg/mcpserver/command.hpp"

#include "platform/proc/proc.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::mcpserver {

CommandOutput runCommand(const platform::Context& ctx, const std::string& program,
                         const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  // argv[0] is the program itself, followed by the caller's arguments unchanged.
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::proc::run(ctx, argv);
  // When the program fails to start, out is empty and err carries the error text alongside the
  // error itself.
  if (!run) return {"", run.error().message(), run.error()};
  return {std::move(run->out), std::move(run->err), run->error()};
}

std::string jorvBin(const platform::settings::Source& settings) {
  std::string bin = settings.trimmed("JORV_CLI");
  return bin.empty() ? "jorv" : bin;
}

std::string trimmed(std::string_view s) { return std::string(platform::strfmt::trimSpace(s)); }

bool mergeObjectOutput(platform::json::Value& answer, std::string_view out) {
  auto v = platform::json::decodeBody(out);
  if (!v || !v->is_object()) return false;
  for (auto& [k, member] : v->items()) answer[k] = std::move(member);
  return true;
}

std::string loggedArgs(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    // Only the argument right after "--env" is masked, so "K=v" becomes "K=***". With no '=' in
    // it, find gives npos, the whole argument is kept and "=***" is appended.
    if (i > 0 && args[i - 1] == "--env") {
      out.append(args[i], 0, args[i].find('='));
      out += "=***";
    } else {
      out += args[i];
    }
  }
  return out;
}

}  // namespace ostrel::mcpserver
