/*
 * Table-driven test of computeCapabilities. Each case builds its own temporary host tree, passes a
 * settings map and a toggle gate, and compares the encoded JSON exactly, so field order and the
 * omission of empty fields are checked too. The cases cover default and explicit engine lists,
 * forced KVM in both directions, the two gate failures, nested-virtualisation files and binfmt
 * entries.
 */
#include "cmd/ostrel-api/host/capabilities.hpp"

#include <gtest/gtest.h>

#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::host {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;
namespace fs = std::filesystem;

// The shared tail of every case that ends with no usable engine behind an open gate.
constexpr const char* kNoEngine =
    R"J("reason":"no usable VM engine on this node (need /dev/kvm for qemu, or an asserted jorvvmm)"})J";

// A host tree: which of /dev/kvm (a symlink to /dev/null), a plain-file
// /dev/kvm, nested files and binfmt entries it has.
struct Tree {
  // A symlink to /dev/null passes the device check, because stat follows the link to a character
  // device.
  bool kvm = false;
  // Writes an empty regular file at dev/kvm, which fails the device check.
  bool kvmNotDevice = false;
  // An empty value means the file is not written at all, so an empty nested file cannot be
  // expressed here.
  std::string intelNested{};  // content; "" = absent
  std::string amdNested{};
  std::vector<std::pair<std::string, std::string>> binfmt{};
  // False leaves out the binfmt directory, exercising the path where the listing itself fails.
  bool binfmtDir = true;
};

// dev/ is always created, even when no kvm entry is placed in it.
void build(const tests::kit::TempDir& dir, const Tree& t) {
  fs::create_directories(dir / "dev");
  if (t.kvm) fs::create_symlink("/dev/null", dir / "dev/kvm");
  if (t.kvmNotDevice) dir.write("dev/kvm", "");
  if (!t.intelNested.empty()) dir.write("sys/module/kvm_intel/parameters/nested", t.intelNested);
  if (!t.amdNested.empty()) dir.write("sys/module/kvm_amd/parameters/nested", t.amdNested);
  if (t.binfmtDir) fs::create_directories(dir / "proc/sys/fs/binfmt_misc");
  for (const auto& [name, content] : t.binfmt) dir.write("proc/sys/fs/binfmt_misc/" + name, content);
}

TEST(ComputeCapabilities, HostTreesAndSettings) {
  // Both gate flags set, so only the engines decide toggleability.
  const ToggleGate ready{true, true};
  struct Case {
    std::string name;
    Tree tree;
    Values env;
    ToggleGate gate;
    std::string want;
  } cases[] = {
      {"kvm host, defaults", {.kvm = true}, {}, ready,
       R"J({"kvm":true,"nested_virt":false,"jorvvmm":false,"vm_capable":true,"toggleable":true,"engines":["qemu"],"container":true,"emulation":false})J"},
      {"cli mode", {.kvm = true}, {}, {false, false},
       R"J({"kvm":true,"nested_virt":false,"jorvvmm":false,"vm_capable":true,"toggleable":false,"engines":["qemu"],"container":true,"emulation":false,"reason":"toggle requires the controller backend (JORV_WORKLOAD_BACKEND=controller)"})J"},
      {"unconfigured controller", {.kvm = true}, {}, {true, false},
       R"J({"kvm":true,"nested_virt":false,"jorvvmm":false,"vm_capable":true,"toggleable":false,"engines":["qemu"],"container":true,"emulation":false,"reason":"controller backend not configured (set JORV_CONTROLLER_URL and a principal)"})J"},
      {"engines none", {.kvm = true}, {{"JORV_VM_ENGINES", " NoNe "}}, ready,
       std::string(R"J({"kvm":true,"nested_virt":false,"jorvvmm":false,"vm_capable":false,"toggleable":false,"engines":[],"container":true,"emulation":false,)J") + kNoEngine},
      {"none but asserted jorvvmm", {}, {{"JORV_VM_ENGINES", "none"}, {"JORV_JORVVMM", "YES"}}, ready,
       std::string(R"J({"kvm":false,"nested_virt":false,"jorvvmm":true,"vm_capable":false,"toggleable":false,"engines":[],"container":true,"emulation":false,)J") + kNoEngine},
      {"jorvvmm,qemu without kvm", {}, {{"JORV_VM_ENGINES", " JorvVMM , qemu,,"}}, ready,
       R"J({"kvm":false,"nested_virt":false,"jorvvmm":true,"vm_capable":true,"toggleable":true,"engines":["jorvvmm"],"container":true,"emulation":false})J"},
      {"unknown engines", {.kvm = true}, {{"JORV_VM_ENGINES", "firecracker,kvm"}}, ready,
       std::string(R"J({"kvm":true,"nested_virt":false,"jorvvmm":false,"vm_capable":false,"toggleable":false,"engines":[],"container":true,"emulation":false,)J") + kNoEngine},
      {"force kvm no", {.kvm = true}, {{"JORV_FORCE_KVM", "No"}}, ready,
       std::string(R"J({"kvm":false,"nested_virt":false,"jorvvmm":false,"vm_capable":false,"toggleable":false,"engines":[],"container":true,"emulation":false,)J") + kNoEngine},
      {"force kvm yes, duplicates kept", {}, {{"JORV_FORCE_KVM", " true "}, {"JORV_VM_ENGINES", "qemu,QEMU"}}, ready,
       R"J({"kvm":true,"nested_virt":false,"jorvvmm":false,"vm_capable":true,"toggleable":true,"engines":["qemu","qemu"],"container":true,"emulation":false})J"},
      {"kvm not a device", {.kvmNotDevice = true}, {{"JORV_FORCE_KVM", "maybe"}}, ready,
       std::string(R"J({"kvm":false,"nested_virt":false,"jorvvmm":false,"vm_capable":false,"toggleable":false,"engines":[],"container":true,"emulation":false,)J") + kNoEngine},
      {"nested and binfmt",
       {.kvm = true, .intelNested = "N\n", .amdNested = " y\n",
        .binfmt = {{"qemu-riscv64", "enabled\ninterpreter /q"}, {"qemu-aarch64", "enabled\n"}, {"qemu-arm", "disabled\n"}, {"python", "enabled"}, {"status", "enabled"}}},
       {}, ready,
       R"J({"kvm":true,"nested_virt":true,"jorvvmm":false,"vm_capable":true,"toggleable":true,"engines":["qemu"],"container":true,"emulation":true,"emulation_arches":["aarch64","riscv64"]})J"},
      {"no binfmt directory", {.kvm = true, .intelNested = "1", .binfmtDir = false}, {}, ready,
       R"J({"kvm":true,"nested_virt":true,"jorvvmm":false,"vm_capable":true,"toggleable":true,"engines":["qemu"],"container":true,"emulation":false})J"},
  };
  // Examples: "force kvm no" hides a real device; "maybe" is no force value, so the plain-file
  // dev/kvm is probed and fails; in the binfmt case "python" and "status" lack the qemu- prefix
  // and qemu-arm is not enabled.
  for (const auto& c : cases) {
    // A fresh directory per case keeps the trees from mixing.
    tests::kit::TempDir dir;
    build(dir, c.tree);
    const auto caps = computeCapabilities(platform::settings::Values(c.env), dir.path(), c.gate);
    // The encoder ends its output with a newline, hence the added "\n".
    EXPECT_EQ(platform::json::encode(toJson(caps)), c.want + "\n") << c.name;
  }
}

}  // namespace
}  // namespace ostrel::app::host
