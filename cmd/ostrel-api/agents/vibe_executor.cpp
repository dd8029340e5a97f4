/*
 * Carries out confirmed chat steps on this host. Design, scaffold and build steps only narrate the
 * action's plan, while deploy, observe and manage run the `jorvainer` tool through the
 * command-line runner. Deploy takes its plan from the action, or else from intent analysis of the
 * session goal. It then builds a workload name, screens the env vars, runs the export-control
 * check and writes any env vars to a private temporary file, which it removes right after the tool
 * returns. Only deploy fills Execution's second field, with the workload name. Observe and manage
 * act on `session.workloadID`, and every tool failure shows a fixed message followed by the tool's
 * trimmed standard error.
 */
#include "cmd/ostrel-api/agents/vibe_executor.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "cmd/ostrel-api/workloads/names.hpp"
#include "pkg/express/intent_rules.hpp"
#include "pkg/vibe/plan_param.hpp"
#include "platform/json/json.hpp"
#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::agents {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::Error;
using platform::Result;
using vibe::Execution;

namespace {

constexpr const char* kTool = "jorvainer";
constexpr std::string_view kInternal = "An internal error occurred. Please try again.";

std::string_view trimmed(std::string_view s) { return platform::strfmt::trimSpace(s); }

Error errnoError(std::string_view what) { return Error(fmt::format("{}: {}", what, std::strerror(errno))); }

// Whether an entry would break the env file's "K=V" lines (and so become
// other variables): a name empty or holding '=', CR, LF or NUL, a value
// holding CR, LF or NUL.
bool unsafeEnvEntry(std::string_view key, std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would stop at the NUL and search only for CR and LF.
  const auto breaksLine = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; };
  // Example: key "A=B" is refused, and so is value "x\ny", which would start a line "y". A value
  // may still hold '=', since only CR, LF and NUL are checked in it.
  return key.empty() || key.find('=') != key.npos || breaksLine(key) || breaksLine(value);
}

// A fresh private directory holding the file "env", gone with the object.
class EnvFile {
 public:
  // Entries are written in the map's key order. The directory gets an EnvFile owner as soon as
  // mkdtemp creates it, so every failure after that point removes it.
  static Result<std::unique_ptr<EnvFile>> write(const std::map<std::string, std::string>& env) {
    std::error_code ec;
    const fs::path root = fs::temp_directory_path(ec);
    if (ec) return Error::wrap("temp dir", Error(ec.message()));
    std::string pattern = (root / "jorv-vibe-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return Error::wrap("temp dir", errnoError("mkdtemp"));
    auto file = std::unique_ptr<EnvFile>(new EnvFile(pattern));

    std::string text;
    for (const auto& [key, value] : env) text.append(key).append("=").append(value).append("\n");
    // O_EXCL and O_NOFOLLOW refuse a file or symlink already at the path. Mode 0600 limits reading
    // of the values to the owner.
    const int fd = ::open(file->path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error::wrap("write env", errnoError("open"));
    std::string_view rest = text;
    // The loop handles partial writes and retries on EINTR. A write of zero bytes counts as a
    // failure, so the loop cannot spin.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The error is built before close, so errno still holds the write's cause.
        Error err = Error::wrap("write env", errnoError("write"));
        ::close(fd);
        return err;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // A failed close is reported, because the written data may not be complete.
    if (::close(fd) != 0) return Error::wrap("write env", errnoError("close"));
    return file;
  }
  // Errors go to `ec` and are dropped, so destruction never throws.
  ~EnvFile() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  EnvFile(const EnvFile&) = delete;
  EnvFile& operator=(const EnvFile&) = delete;

  fs::path path() const { return dir_ / "env"; }

 private:
  explicit EnvFile(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

// The tool's failure as the user sees it: "<what> failed: <fixed text> (<stderr>)".
Error toolFailure(std::string_view what, const workloads::CliRun& run) {
  // Example: for "deploy" with stderr "  disk full\n", the text is "deploy failed: An internal
  // error occurred. Please try again. (disk full)".
  return Error(fmt::format("{} failed: {} ({})", what, kInternal, trimmed(run.err)));
}

// A JSON value in its plain text form: texts as they are, null as "<nil>".
std::string plainText(const json::Value* v) {
  // A missing member also arrives as nullptr, so a tool error without "message" reads "deploy
  // error: <nil>".
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_string()) return v->get<std::string>();
  std::string out;
  // Values other than strings come out as JSON text, e.g. the number 3 as "3".
  json::appendTo(out, *v);
  return out;
}

// The member called exactly `key` of an object, or nullptr.
const json::Value* exactMember(const json::Value& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

ostrelVibeExecutor::ostrelVibeExecutor(const workloads::CliRunner& runner, const exportcontrol::Service& exportControl,
                                       ostrel::express::Hosting hosting, RandomID randomID)
    : runner_(runner), exportControl_(exportControl), hosting_(std::move(hosting)), randomID_(std::move(randomID)) {}

Result<Execution> ostrelVibeExecutor::Execute(const vibe::Session& session, const vibe::Action& action) const {
  using vibe::ActionKind;
  // `noop` breaks out of the switch and answers with the action's own summary.
  switch (action.kind) {
    case ActionKind::designPlan: {
      auto plan = vibe::planFromAction(action);
      if (!plan) return Execution{"Design locked.", ""};
      return Execution{fmt::format("Design locked: {} ({})", plan->Name, plan->Size), ""};
    }
    case ActionKind::scaffoldManifest: {
      auto plan = vibe::planFromAction(action);
      if (!plan) return Execution{"Manifest scaffolded.", ""};
      return Execution{fmt::format("Manifest scaffolded for {} on base {}", plan->Name, ostrel::express::planToBase(*plan)),
                       ""};
    }
    case ActionKind::buildImage: {
      auto plan = vibe::planFromAction(action);
      if (!plan) return Execution{"Using curated base.", ""};
      return Execution{fmt::format("Using curated, source-available base for {} (per-session TessaryForge build is "
                                   "the next slice)",
                                   plan->Name),
                       ""};
    }
    case ActionKind::deployWorkload:
      return deploy(session, action);
    case ActionKind::observeSnapshot:
      return observe(session);
    case ActionKind::manageAction:
      return manage(session, action);
    case ActionKind::noop:
      break;
  }
  return Execution{action.summary, ""};
}

std::string ostrelVibeExecutor::workloadName(std::string_view planName) const {
  std::string name = platform::strfmt::asciiLower(planName);
  std::replace(name.begin(), name.end(), ' ', '-');
  // Example: "My App" becomes "my-app-" plus five random characters. If isValidWorkloadName
  // refuses the result, the plan name is dropped for "workload-" plus eight characters.
  name += "-" + randomID_(5);
  return workloads::isValidWorkloadName(name) ? name : "workload-" + randomID_(8);
}

Result<Execution> ostrelVibeExecutor::deploy(const vibe::Session& session, const vibe::Action& action) const {
  auto fromAction = vibe::planFromAction(action);
  // A plan carried by the action wins. Only without one is the session goal analysed against
  // `hosting_`.
  const ostrel::express::ExpressPlan plan = fromAction ? std::move(*fromAction) : ostrel::express::AnalyzeIntent(session.goal, hosting_);

  std::string name = workloadName(plan.Name);
  const std::string base = ostrel::express::planToBase(plan);
  std::vector<std::string> args = {"deploy", "--name", name, "--skip-preflight"};
  // With an empty base, the tool gets no positional base argument.
  if (!base.empty()) args.push_back(base);

  std::map<std::string, std::string> env;
  for (const ostrel::express::EnvVar& e : plan.EnvVars) {
    // Empty values and the password mask are skipped, so a mask is never deployed as a real value.
    if (e.Value.empty() || e.Value == ostrel::express::kPasswordMask) continue;
    // One unsafe entry fails the whole step before any check or run.
    if (unsafeEnvEntry(e.Key, e.Value)) {
      return Error(fmt::format("env var {} refused: a name must be non-empty without \"=\", CR, LF or NUL, a value "
                               "without CR, LF or NUL",
                               platform::strfmt::quote(e.Key)));
    }
    // For a repeated key, the last value wins.
    env.insert_or_assign(e.Key, e.Value);
  }

  // The check comes before the env file is written, so a refused base leaves no file behind.
  if (Error refused = exportControl_.CheckDeployAllowed(base)) return refused;

  std::unique_ptr<EnvFile> envFile;
  if (!env.empty()) {
    auto written = EnvFile::write(env);
    if (!written) return written.error();
    envFile = std::move(*written);
    args.push_back("--env-file");
    args.push_back(envFile->path().string());
  }

  const workloads::CliRun run = runner_.runCLI(kTool, args);
  // The temporary directory is removed here, before any of the returns below, failure ones
  // included.
  envFile.reset();
  if (run.error) return toolFailure("deploy", run);

  // Parsing does not throw. Output that is not JSON is not an object, so the deploy still succeeds
  // under the generated name.
  const auto out = json::Value::parse(trimmed(run.out), nullptr, false);
  if (out.is_object()) {
    const json::Value* error = exactMember(out, "error");
    // Only a boolean true counts. Something like "error":"yes" is ignored.
    if (error != nullptr && error->is_boolean() && error->get<bool>()) {
      return Error("deploy error: " + plainText(exactMember(out, "message")));
    }
    // The tool's own id names the workload from now on, when it is one the
    // later status and manage runs can pass on.
    const json::Value* id = exactMember(out, "id");
    if (id != nullptr && id->is_string() && workloads::isValidWorkloadName(id->get_ref<const std::string&>())) {
      name = id->get<std::string>();
    }
  }
  // The second field hands the deployed name back to the caller.
  return Execution{fmt::format("Deployed {} (running)", name), name};
}

Result<Execution> ostrelVibeExecutor::observe(const vibe::Session& session) const {
  // With nothing deployed, this is a narrated answer, not a failure.
  if (session.workloadID.empty()) return Execution{"No workload deployed yet to observe.", ""};
  const workloads::CliRun run = runner_.runCLI(kTool, {"status", session.workloadID});
  if (run.error) return toolFailure("status", run);
  return Execution{"Status: " + vibe::truncate(trimmed(run.out), kStatusResultBytes), ""};
}

Result<Execution> ostrelVibeExecutor::manage(const vibe::Session& session, const vibe::Action& action) const {
  if (session.workloadID.empty()) return Execution{"No workload to manage yet.", ""};
  const std::string* given = action.textParam("op");
  // Example: " Stop " becomes "stop".
  const std::string op = given == nullptr ? "" : platform::strfmt::asciiLower(trimmed(*given));
  if (op == "status" || op.empty()) return observe(session);
  if (op != "stop" && op != "start" && op != "restart" && op != "destroy") {
    // `given` is non-null here, since an empty op returned above. The message quotes the text as
    // sent, not the normalised op.
    return Error("unsupported manage op " + platform::strfmt::quote(*given));
  }
  // By now op is one of stop, start, restart or destroy, and it is passed as the tool's
  // subcommand.
  const workloads::CliRun run = runner_.runCLI(kTool, {op, session.workloadID});
  if (run.error) return toolFailure(op, run);
  return Execution{fmt::format("{} ok: {}", op, trimmed(run.out)), ""};
}

}  // namespace ostrel::app::agents
