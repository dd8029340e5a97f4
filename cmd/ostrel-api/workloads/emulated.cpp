/*
 * Deploys one workload under emulation by copying a template root into the work directory, running
 * the emulation script on it, and answering the HTTP request with JSON. A set of claimed names,
 * guarded by a mutex, is taken before the root's existence is checked and released by a scope
 * guard on every later return. So two concurrent deploys of one name cannot both pass that check.
 * A failed copy removes the root it made; a failed script also gets a destroy call first.
 */
#include "cmd/ostrel-api/workloads/emulated.hpp"

#include <system_error>

#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::workloads {
namespace {

namespace fs = std::filesystem;
using platform::strfmt::trimSpace;

// The prefix is added only when missing, so "web" and "emulated-web" both name the root
// "emulated-web".
constexpr std::string_view kPrefix = "emulated-";

// Every failure after argument checks shares status 502 and one error code; only the message
// prefix tells the stage.
void fail(platform::http::ResponseWriter& w, std::string_view message) {
  platform::http::writeFailure(w, 502, "EMULATED_DEPLOY_FAILED", message);
}

}  // namespace

bool isValidArch(std::string_view arch) {
  // An empty arch is rejected here, but the caller skips this check for empty input and defaults
  // to "aarch64".
  if (arch.empty() || arch.size() > 32) return false;
  for (char c : arch) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The runner is held by reference, so it must outlive the deployer.
EmulatedDeployer::EmulatedDeployer(fs::path workDir, const CliRunner& runner,
                                   std::shared_ptr<const platform::settings::Source> settings)
    : workDir_(std::move(workDir)), runner_(runner), settings_(std::move(settings)) {}

bool EmulatedDeployer::claim(const std::string& name) const {
  std::lock_guard lock(mu_);
  // insert reports false when the name is already in the set, which is what refuses a second
  // concurrent deploy.
  return claimed_.insert(name).second;
}

void EmulatedDeployer::release(const std::string& name) const {
  std::lock_guard lock(mu_);
  claimed_.erase(name);
}

void EmulatedDeployer::deployEmulatedCLI(platform::http::ResponseWriter& w, const DeployRequest& req) const {
  w.header().set("Content-Type", "application/json");
  if (!req.arch.empty() && !isValidArch(req.arch)) {
    return platform::http::writeFailure(w, 400, "INVALID_ARCH", "arch must match [a-z0-9_]{1,32}");
  }
  const std::string name = req.name.starts_with(kPrefix) ? req.name : std::string(kPrefix) + req.name;
  const std::string arch = req.arch.empty() ? "aarch64" : req.arch;
  // A port of 0 means unset; 8081 yields "--port tcp:8081:80".
  const std::int64_t port = req.port == 0 ? 80 : req.port;
  const std::string base = settings_->text("JORV_EMULATED_BASE", "/root/arm64-root");
  const std::string script = settings_->text("JORV_EMULATED_SCRIPT", "/opt/jorvainer/lib/emulated.sh");
  const std::string root = (workDir_ / name).string();

  std::error_code ec;
  // Creates the parent of every root, and is a no-op when it already exists.
  fs::create_directories(workDir_, ec);
  if (ec) return fail(w, "prepare emulated dir: " + ec.message());

  // A held claim gets the same message as an existing root, so the caller sees one kind of
  // refusal.
  if (!claim(name)) return fail(w, "prepare rootfs: " + root + " already exists");
  // The guard is declared only after a successful claim, so a refused claim never releases a name
  // another deploy holds.
  struct Release {
    const EmulatedDeployer& d;
    const std::string& name;
    ~Release() { d.release(name); }
  } release{*this, name};
  // Anything in the root's place, even a dangling link, is kept as it is.
  if (fs::symlink_status(root, ec).type() != fs::file_type::not_found) {
    return fail(w, "prepare rootfs: " + root + " already exists");
  }

  CliRun copy = runner_.runCLI("cp", {"-a", base, root});
  if (copy.error) {
    fs::remove_all(root, ec);  // ours: it did not exist before the copy, and the claim kept others out
    return fail(w, fmt::format("prepare rootfs: {} {}", trimSpace(copy.err), copy.error));
  }
  // The host port maps to 80 inside the emulated system, where /serve.sh from the template is
  // started.
  CliRun run = runner_.runCLI(script, {"deploy", name, root, arch, "--port", fmt::format("tcp:{}:80", port), "--",
                                       "/bin/sh", "/serve.sh"});
  if (run.error) {
    // The destroy result is ignored; the root is removed either way.
    runner_.runCLI(script, {"destroy", name});
    fs::remove_all(root, ec);
    return fail(w, "emulated deploy: " + std::string(trimSpace(run.err)));
  }
  platform::json::Value reply = platform::json::Value::object();
  reply["arch"] = arch;
  reply["id"] = name;
  reply["name"] = name;
  reply["runtime"] = "emulated";
  reply["status"] = "running";
  reply["success"] = true;
  platform::http::writeJSON(w, 200, reply);
}

}  // namespace ostrel::app::workloads
