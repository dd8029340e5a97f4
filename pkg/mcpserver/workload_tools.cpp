// The tools that convert a Dockerfile and drive workloads through the
// product tool: convert, deploy, status, logs, inspect, list, destroy.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pkg/converter/converter.hpp"
#include "pkg/mcpserver/command.hpp"
#include "pkg/mcpserver/tools.hpp"
#include "pkg/workloadname/workloadname.hpp"

namespace ostrel::mcpserver {
namespace {

namespace fs = std::filesystem;
using platform::json::Value;

// The error result of a name the tools refuse, or nothing for a good one.
// The pattern keeps names from becoming options of the tools ("-x") or
// unit globs ("*").
std::optional<ToolResult> badName(const std::string& name) {
  // Every handler that takes a name checks it before building any command, so a refused name never
  // reaches a child process.
  if (name.empty()) return toolError("Error: workload name is required");
  if (!workloadname::isValidWorkloadName(name)) return toolError("Error: invalid workload name");
  return std::nullopt;
}

// A private directory for the deploy's manifest, removed with this object.
class TempDir {
 public:
  // pattern must end in the XXXXXX that mkdtemp replaces; tmpl is edited in place through data(),
  // so the returned path names the directory actually created, with mode 0700.
  static platform::Result<TempDir> make(std::string_view pattern) {
    std::error_code ec;
    // temp_directory_path reports through ec rather than throwing.
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return platform::Error(ec.message());
    std::string tmpl = (base / pattern).string();
    if (char* made = mkdtemp(tmpl.data()); made == nullptr) {
      return platform::Error("mkdtemp " + tmpl + ": " + std::strerror(errno));
    }
    return TempDir(fs::path(tmpl));
  }
  // Moving leaves the source path empty, so only the last owner removes the directory; the
  // declared move constructor leaves TempDir without a copy constructor.
  TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ~TempDir() {
    std::error_code ec;
    // Removal errors are dropped through ec, so destruction never throws.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

platform::Error writePrivateFile(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes open fail if anything already exists at the path, including a link; mode 0600
  // keeps the file to its owner, and O_CLOEXEC keeps the descriptor out of child processes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return platform::Error("open " + path.string() + ": " + std::strerror(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is treated as failure too, so the loop cannot spin without progress.
    if (n <= 0) {
      // errno is saved first because close may overwrite it.
      int e = errno;
      ::close(fd);
      return platform::Error("write " + path.string() + ": " + std::strerror(e));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // close is checked because a write error can surface only when the file is closed.
  if (::close(fd) != 0) return platform::Error("close " + path.string() + ": " + std::strerror(errno));
  return {};
}

// Runs the product tool (JORV_CLI) with `args`.
CommandOutput runJorv(const ToolEnv& env, const Call& call, const std::vector<std::string>& args) {
  // The command runs under the call's context, the same context that cancellation and the end of
  // input end.
  return runCommand(call.ctx, jorvBin(env.settings), args);
}

}  // namespace

// Conversion happens in process: no command runs and nothing is handed to the emitter.
ToolResult handleConvert(const ToolEnv&, const Call&, const Args& args) {
  const std::string dockerfile = args.text("dockerfile");
  if (dockerfile.empty()) return toolError("Error: dockerfile content is required");
  auto outcome = converter::Convert(dockerfile);
  if (!outcome) return toolError("Conversion error: " + outcome.error().text());
  return jsonResult(converter::toJson(outcome.value()));
}

// Runs create, then start. A failed create hands one failure record to the emitter; a failed start
// returns created_but_not_started and hands none; success hands one record with no error text.
ToolResult handleDeploy(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string name = args.text("name");
  if (auto bad = badName(name)) return *bad;
  Value answer = {{"workload", name}};

  // Declared before the commands run, so the manifest directory is removed only after both create
  // and start have returned.
  std::optional<TempDir> dir;
  fs::path manifestPath;
  // An empty manifest leaves manifestPath empty and adds no --manifest flag.
  if (const std::string manifest = args.raw("manifest"); !manifest.empty()) {
    auto made = TempDir::make("jorv-deploy-XXXXXX");
    if (!made) return toolError("Failed to create temp directory: " + made.error().message());
    dir.emplace(std::move(*made));
    manifestPath = dir->path() / "manifest.json";
    if (auto err = writePrivateFile(manifestPath, manifest)) return toolError("Failed to write manifest: " + err.message());
  }

  // Flags follow in a fixed order: manifest, base, binary URL, port, replicas, env. For name
  // "web", runtime_base "py", port 8080, replicas 0 and env {"A":"1"} the vector is
  // {"create","--name","web","--base","py","--port","8080","--env","A=1"}.
  std::vector<std::string> cmd = {"create", "--name", name};
  if (!manifestPath.empty()) cmd.insert(cmd.end(), {"--manifest", manifestPath.string()});
  const std::string base = args.text("runtime_base");
  if (!base.empty()) cmd.insert(cmd.end(), {"--base", base});
  if (const std::string url = args.text("binary_url"); !url.empty()) cmd.insert(cmd.end(), {"--binary-url", url});
  const std::int64_t port = args.integer("port");
  const std::int64_t replicas = args.integer("replicas");
  // A port or replica count of 0 or less is left out of the command and of the answer.
  if (port > 0) cmd.insert(cmd.end(), {"--port", std::to_string(port)});
  if (replicas > 0) cmd.insert(cmd.end(), {"--replicas", std::to_string(replicas)});
  for (const auto& [k, v] : args.textMap("env")) cmd.insert(cmd.end(), {"--env", k + "=" + v});
  env.logf("jorv " + loggedArgs(cmd));

  auto created = runJorv(env, call, cmd);
  if (created.error) {
    answer["status"] = "failed";
    answer["step"] = "create";
    answer["error"] = trimmed(created.err);
    if (!created.out.empty()) answer["stdout"] = trimmed(created.out);
    // The failure record carries the trimmed stderr of create.
    env.emitter.emit("jorv_deploy", name, actorFor(env, call, "jorv_deploy"), "create failed: " + trimmed(created.err));
    return sortedResult(std::move(answer), true);
  }
  answer["create_output"] = trimmed(created.out);

  // start runs only after a successful create; its failure keeps create_output and marks step
  // "start".
  env.logf("jorv start " + name);
  auto started = runJorv(env, call, {"start", name});
  if (started.error) {
    answer["status"] = "created_but_not_started";
    answer["step"] = "start";
    answer["error"] = trimmed(started.err);
    return sortedResult(std::move(answer), true);
  }
  answer["status"] = "deployed";
  answer["start_output"] = trimmed(started.out);
  // The deployed answer echoes base, port and replicas only when they were passed to create.
  if (!base.empty()) answer["runtime_base"] = base;
  if (port > 0) answer["port"] = port;
  if (replicas > 0) answer["replicas"] = replicas;
  env.emitter.emit("jorv_deploy", name, actorFor(env, call, "jorv_deploy"), std::nullopt);
  return sortedResult(std::move(answer));
}

ToolResult handleStatus(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string name = args.text("name");
  if (auto bad = badName(name)) return *bad;
  env.logf("jorv workload status " + name);
  auto run = runJorv(env, call, {"status", name});
  // When the command fails, the answer has status "error" and the trimmed stderr.
  if (run.error) return sortedResult({{"workload", name}, {"status", "error"}, {"error", trimmed(run.err)}}, true);
  Value answer = {{"workload", name}};
  // When mergeObjectOutput returns false, the trimmed raw text is returned with status "ok".
  if (!mergeObjectOutput(answer, run.out)) {
    answer["status"] = "ok";
    answer["raw_output"] = trimmed(run.out);
  }
  return sortedResult(std::move(answer));
}

ToolResult handleLogs(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string name = args.text("name");
  if (auto bad = badName(name)) return *bad;
  std::int64_t lines = args.integer("lines");
  // Absent, zero or negative counts fall back to 50.
  if (lines <= 0) lines = 50;
  // For name "web" this is -u "jorv-*@web*" --no-pager -n 50; badName has already refused names
  // that could widen the unit pattern or become an option.
  std::vector<std::string> cmd = {"-u", "jorv-*@" + name + "*", "--no-pager", "-n", std::to_string(lines)};
  if (const std::string since = args.text("since"); !since.empty()) cmd.insert(cmd.end(), {"--since", since});
  env.logf("journalctl " + loggedArgs(cmd));
  // journalctl is run directly by name, not through the JORV_CLI binary.
  auto run = runCommand(call.ctx, "journalctl", cmd);
  if (run.error) return sortedResult({{"workload", name}, {"error", trimmed(run.err)}}, true);

  Value kept = Value::array();
  const std::string out = trimmed(run.out);
  // Splits the trimmed output on newlines and drops empty lines: "a\n\nb" gives ["a","b"] and
  // line_count 2.
  for (std::string_view rest = out; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty()) kept.push_back(std::string(line));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  Value answer = {{"workload", name}, {"line_count", kept.size()}};
  // With no lines, "lines" is JSON null while line_count is 0.
  answer["lines"] = kept.empty() ? Value() : std::move(kept);
  return sortedResult(std::move(answer));
}

ToolResult handleInspect(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string name = args.text("name");
  if (auto bad = badName(name)) return *bad;
  env.logf("jorv workload inspect " + name);
  // Inspect runs the same status subcommand; include_files is only echoed back, never passed to
  // the command.
  auto run = runJorv(env, call, {"status", name});
  if (run.error) return sortedResult({{"workload", name}, {"error", trimmed(run.err)}}, true);
  Value answer = {{"workload", name}};
  if (!mergeObjectOutput(answer, run.out)) answer["raw_output"] = trimmed(run.out);
  answer["include_files"] = args.boolean("include_files");
  return sortedResult(std::move(answer));
}

ToolResult handleList(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string node = args.text("node");
  std::vector<std::string> cmd = {"list", "-o", "json"};
  if (!node.empty()) cmd.insert(cmd.end(), {"--node", node});
  env.logf("jorv " + loggedArgs(cmd));
  auto run = runJorv(env, call, cmd);
  if (run.error) {
    Value answer = {{"error", trimmed(run.err)}};
    if (!node.empty()) answer["filter_node"] = node;
    return sortedResult(std::move(answer), true);
  }
  Value answer;
  auto parsed = platform::json::decodeBody(run.out);
  // An array becomes count plus workloads; null is taken as an empty list; an object is returned
  // as given; anything else, unparsable output included, gives an empty workloads array and the
  // raw text.
  if (parsed && (parsed->is_array() || parsed->is_null())) {
    // JSON null is an empty list that the tool wrote as null.
    const std::size_t count = parsed->size();
    answer = {{"count", count}};
    answer["workloads"] = std::move(*parsed);
  } else if (parsed && parsed->is_object()) {
    answer = std::move(*parsed);
  } else {
    answer = {{"workloads", Value::array()}, {"raw_output", trimmed(run.out)}};
  }
  // Added on every success path, so an object from the tool has any field of that name
  // overwritten.
  if (!node.empty()) answer["filter_node"] = node;
  return sortedResult(std::move(answer));
}

ToolResult handleDestroy(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string name = args.text("name");
  if (auto bad = badName(name)) return *bad;
  const bool keepData = args.boolean("keep_data");
  Value answer = {{"workload", name}, {"keep_data", keepData}};

  env.logf("jorv workload stop " + name);
  // A failed stop does not end the destroy: its stderr goes into stop_warning and removal still
  // runs.
  auto stopped = runJorv(env, call, {"stop", name});
  if (stopped.error) {
    answer["stop_warning"] = trimmed(stopped.err);
    env.logf("stop warning (continuing): " + trimmed(stopped.err));
  } else {
    answer["stop_output"] = trimmed(stopped.out);
  }

  std::vector<std::string> cmd = {"destroy", name};
  // --keep-data is added only when keep_data is true.
  if (keepData) cmd.push_back("--keep-data");
  env.logf("jorv " + loggedArgs(cmd));
  auto removed = runJorv(env, call, cmd);
  if (removed.error) {
    answer["status"] = "failed";
    answer["step"] = "remove";
    answer["error"] = trimmed(removed.err);
    // Both a failed and a successful removal hand exactly one record to the emitter; a stop
    // failure alone hands none.
    env.emitter.emit("jorv_destroy", name, actorFor(env, call, "jorv_destroy"), "remove failed: " + trimmed(removed.err));
    return sortedResult(std::move(answer), true);
  }
  answer["status"] = "destroyed";
  answer["remove_output"] = trimmed(removed.out);
  env.emitter.emit("jorv_destroy", name, actorFor(env, call, "jorv_destroy"), std::nullopt);
  return sortedResult(std::move(answer));
}

}  // namespace ostrel::mcpserver
