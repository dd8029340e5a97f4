// What this host can do for virtual machines and the container-to-VM toggle,
// probed afresh on every call (nothing is cached). Files are read below a
// host root ("/" in production, a temporary tree in tests):
//   dev/kvm                                  KVM: a device file openable for reading and writing
//   sys/module/kvm_{intel,amd}/parameters/nested   "Y" or "1": nested virtualisation
//   proc/sys/fs/binfmt_misc/qemu-<arch>      "enabled": emulation of <arch>
// Settings, read on every call and trimmed:
//   JORV_VM_ENGINES  comma list of "qemu" and "jorvvmm" (others dropped), "none" for none; default "qemu"
//   JORV_FORCE_KVM   1/yes/true or 0/no/false overrides the KVM probe
//   JORV_JORVVMM     1/yes/true asserts the JorvVMM engine
// Probes never fail: whatever cannot be read counts as absent.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::host {

struct SystemCapabilities {
  bool kvm = false;
  bool nestedVirt = false;
  bool jorvVMM = false;
  bool vmCapable = false;
  bool toggleable = false;
  std::vector<std::string> engines;  // usable engines in configured order
  bool container = true;
  bool emulation = false;
  std::vector<std::string> emulationArches;
  std::string reason;  // why toggling is not possible
};
// Keys in field order; emulation_arches and reason left out when empty.
platform::json::Value toJson(const SystemCapabilities& c);

// What the toggle needs of the workload backend.
struct ToggleGate {
  bool controllerBackend = false;     // the backend mode is "controller"
  bool controllerConfigured = false;  // the controller has a URL and a principal
};

bool probeKVM(const platform::settings::Source& settings, const std::filesystem::path& root);
bool probeNestedVirt(const std::filesystem::path& root);
bool probeJorvVMM(const platform::settings::Source& settings);
std::vector<std::string> configuredVMEngines(const platform::settings::Source& settings);
std::pair<bool, std::vector<std::string>> probeEmulation(const std::filesystem::path& root);

SystemCapabilities computeCapabilities(const platform::settings::Source& settings, const std::filesystem::path& root,
                                       ToggleGate gate);

// GET /system/capabilities: 200 with the bare record of `compute`.
platform::http::Handler handleSystemCapabilities(std::function<SystemCapabilities()> compute);

}  // namespace ostrel::app::host
