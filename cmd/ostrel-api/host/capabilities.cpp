/*
 * Works out what the host can do for virtual machines by reading settings and files below a given
 * root, never failing: unreadable input counts as absent. configuredVMEngines parses the engine
 * list, the probe functions test KVM, JorvVMM, nested virtualisation and binfmt emulation, and
 * computeCapabilities keeps each configured engine only when its probe passed. The toggle gate is
 * then checked first, and only a fully open gate with a usable engine makes the host toggleable.
 * The HTTP handler calls its supplied compute function on every request.
 */
#include "cmd/ostrel-api/host/capabilities.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "pkg/devices/probe.hpp"
#include "platform/http/reply.hpp"
#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::host {
namespace {

namespace fs = std::filesystem;

// Callers lower-case and trim first. A value that is neither yes nor no, such as "maybe", matches
// neither function.
bool isYes(const std::string& v) { return v == "1" || v == "yes" || v == "true"; }
bool isNo(const std::string& v) { return v == "0" || v == "no" || v == "false"; }

}  // namespace

platform::json::Value toJson(const SystemCapabilities& c) {
  auto v = platform::json::Value::object();
  v["kvm"] = c.kvm;
  v["nested_virt"] = c.nestedVirt;
  v["jorvvmm"] = c.jorvVMM;
  v["vm_capable"] = c.vmCapable;
  v["toggleable"] = c.toggleable;
  v["engines"] = platform::json::Value::array();
  for (const auto& e : c.engines) v["engines"].push_back(e);
  v["container"] = c.container;
  v["emulation"] = c.emulation;
  if (!c.emulationArches.empty()) v["emulation_arches"] = c.emulationArches;
  if (!c.reason.empty()) v["reason"] = c.reason;
  return v;
}

bool probeKVM(const platform::settings::Source& settings, const fs::path& root) {
  // A recognised force value decides outright; anything else falls through to the device probe.
  const std::string force = platform::strfmt::asciiLower(settings.trimmed("JORV_FORCE_KVM"));
  if (isYes(force)) return true;
  if (isNo(force)) return false;
  const fs::path dev = root / "dev/kvm";
  struct stat st {};
  // stat follows symlinks, so a link to a character device passes, while a regular file fails.
  if (::stat(dev.c_str(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) return false;
  // The device only has to open for read and write; it is closed at once and nothing else is
  // checked.
  const int fd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool probeNestedVirt(const fs::path& root) {
  // Intel is checked before AMD; either file reading Y or 1 after trim and upper-casing is enough,
  // so " y\n" counts.
  for (const char* file : {"sys/module/kvm_intel/parameters/nested", "sys/module/kvm_amd/parameters/nested"}) {
    if (auto text = devices::readHostFile(root / file)) {
      const std::string v = platform::strfmt::asciiUpper(platform::strfmt::trimSpace(*text));
      if (v == "Y" || v == "1") return true;
    }
  }
  return false;
}

std::vector<std::string> configuredVMEngines(const platform::settings::Source& settings) {
  std::string raw = settings.trimmed("JORV_VM_ENGINES");
  // Unset or blank means qemu only.
  if (raw.empty()) raw = "qemu";
  std::vector<std::string> out;
  // "none" must be the whole value (trimmed, any case); as one item of a list it is simply dropped
  // as unknown.
  if (platform::strfmt::asciiLower(raw) == "none") return out;
  // The test's " JorvVMM , qemu,," yields jorvvmm then qemu. Unknown names are dropped and
  // duplicates are kept.
  for (std::string_view item : platform::strfmt::splitList(raw, ',')) {
    std::string name = platform::strfmt::asciiLower(item);
    if (name == "qemu" || name == "jorvvmm") out.push_back(std::move(name));
  }
  return out;
}

bool probeJorvVMM(const platform::settings::Source& settings) {
  // Either the assertion setting or listing jorvvmm among the engines is enough.
  if (isYes(platform::strfmt::asciiLower(settings.trimmed("JORV_JORVVMM")))) return true;
  const auto engines = configuredVMEngines(settings);
  return std::find(engines.begin(), engines.end(), "jorvvmm") != engines.end();
}

std::pair<bool, std::vector<std::string>> probeEmulation(const fs::path& root) {
  const fs::path dir = root / "proc/sys/fs/binfmt_misc";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {false, {}};
  std::vector<std::string> names;
  // A failed step stops the scan but keeps the names found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.starts_with("qemu-")) names.push_back(std::move(name));
  }
  // Sorting gives a stable arch order whatever the directory order is.
  std::sort(names.begin(), names.end());
  std::vector<std::string> arches;
  for (const auto& name : names) {
    auto text = devices::readHostFile(dir / name);
    // substr(5) drops "qemu-", so "qemu-aarch64" gives "aarch64"; the word "enabled" may appear
    // anywhere in the file.
    if (text && text->find("enabled") != std::string::npos) arches.push_back(name.substr(5));
  }
  return {!arches.empty(), std::move(arches)};
}

SystemCapabilities computeCapabilities(const platform::settings::Source& settings, const fs::path& root, ToggleGate gate) {
  SystemCapabilities c;
  const auto engines = configuredVMEngines(settings);
  c.kvm = probeKVM(settings, root);
  c.jorvVMM = probeJorvVMM(settings);
  for (const auto& e : engines) {
    // An engine survives only if its own probe passed, keeping the configured order: jorvvmm,qemu
    // without KVM leaves ["jorvvmm"].
    if ((e == "qemu" && c.kvm) || (e == "jorvvmm" && c.jorvVMM)) c.engines.push_back(e);
  }
  std::tie(c.emulation, c.emulationArches) = probeEmulation(root);
  c.nestedVirt = probeNestedVirt(root);
  c.vmCapable = !c.engines.empty();
  // The gate is checked before engines, so a VM-capable host can still give a backend reason and
  // stay untoggleable.
  if (!gate.controllerBackend) {
    c.reason = "toggle requires the controller backend (JORV_WORKLOAD_BACKEND=controller)";
  } else if (!gate.controllerConfigured) {
    c.reason = "controller backend not configured (set JORV_CONTROLLER_URL and a principal)";
  } else if (c.vmCapable) {
    c.toggleable = true;
  } else {
    c.reason = "no usable VM engine on this node (need /dev/kvm for qemu, or an asserted jorvvmm)";
  }
  return c;
}

platform::http::Handler handleSystemCapabilities(std::function<SystemCapabilities()> compute) {
  return [compute = std::move(compute)](platform::http::ResponseWriter& w, platform::http::Request&) {
    // compute runs afresh on each request, so a change in settings or files shows up at once.
    platform::http::writeJSON(w, 200, toJson(compute()));
  };
}

}  // namespace ostrel::app::host
