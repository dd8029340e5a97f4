/*
 * Builds the node agent client at run time: ConfigFromEnv reads the agent's settings,
 * defaultModulePath finds the client module beside the program, and NewClient loads that module
 * and hands the config to its newClient. loadModule checks the exported table's version before
 * anything calls through it. NewClient refuses an empty address before loading, so without an
 * address the module is never mapped.
 */
#include "pkg/jorvhopagent/jorvhopagent.hpp"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include "pkg/jorvhopagent/module.hpp"

namespace ostrel::jorvhopagent {
namespace {

using platform::Error;

// The module's table, or why it could not be had. A loaded module is never
// unloaded: the clients it built live on in the caller.
platform::Result<const ModuleEntry*> loadModule(const std::filesystem::path& module) {
  // One lock for all loads, so each load's dlopen, dlerror and dlsym run together.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::string context = "jorvhopagent: load client module " + module.string();
  // RTLD_NOW resolves every symbol now, so an unresolvable one fails here rather than mid-call;
  // RTLD_LOCAL keeps the module's symbols out of the global scope.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Error(context + ": " + dlerror());
  const auto* entry = static_cast<const ModuleEntry*>(dlsym(handle, ModuleEntrySymbol));
  if (entry == nullptr) return Error(context + ": no " + ModuleEntrySymbol);
  if (entry->version != ModuleVersion) {
    return Error(context + ": version " + std::to_string(entry->version) + ", want " + std::to_string(ModuleVersion));
  }
  return entry;
}

}  // namespace

std::optional<Config> ConfigFromEnv(const platform::settings::Source& source) {
  Config config{.Address = source.text("JORVHOP_AGENT_ADDR")};
  if (config.Address.empty()) return std::nullopt;
  config.CertDir = source.text("JORVHOP_AGENT_CERT_DIR");
  config.ServerName = source.text("JORVHOP_AGENT_SERVER_NAME");
  return config;
}

std::filesystem::path defaultModulePath() {
  std::error_code ec;
  // On failure `program` is empty, and the result is the bare file name, resolved against the
  // working directory.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return program.parent_path() / ModuleFileName;
}

platform::Result<std::unique_ptr<JorvHopAgent>> NewClient(const Config& config, const std::filesystem::path& module) {
  if (config.Address.empty()) return Error("jorvhopagent: node agent address is empty");
  auto entry = loadModule(module);
  if (!entry) return entry.error();
  return (*entry)->newClient(config);
}

}  // namespace ostrel::jorvhopagent
