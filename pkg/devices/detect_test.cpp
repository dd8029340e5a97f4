/*
 * Tests for the host probes. Table tests cover the distro and GPU text parsers. Whole-host tests
 * build a fake root tree and fake programs, run a Detector over them and compare its JSON record
 * byte for byte. The last tests cover runProbe's deadline, failure handling and output cap. Each
 * host case gets its own TempDir and FakeTools through `detected`, so cases share no files or
 * programs. The encoder ends every record with a newline, which is why each expected string gets
 * "\n" appended.
 */
#include "pkg/devices/detect.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/devices/probe.hpp"
#include "tests/kit/fake_tools.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::devices {
namespace {

namespace fs = std::filesystem;
using platform::Context;

// The table expects PRETTY_NAME to win over NAME plus VERSION_ID. Surrounding spaces and doubled
// quotes are stripped, so "  NAME=\"\"Arch\"\"  " gives "Arch". Text with neither NAME nor
// PRETTY_NAME reads "Unknown Linux". A later NAME wins, with its trailing "\r" removed.
TEST(ParseDistro, Table) {
  const struct {
    std::string_view text, want;
  } cases[] = {
      {"NAME=\"Fedora Linux\"\nVERSION_ID=40\n", "Fedora Linux 40"},
      {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"  NAME=\"\"Arch\"\"  \n", "Arch"},
      {"ID=alpine\n", "Unknown Linux"},
      {"NAME=A\nNAME=B\r\n", "B"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDistro(c.text), c.want) << c.text;
}

// Expected picks: a Matrox controller line is passed over for a later AMD one. AMD Radeon Vega
// reads as integrated, Navi as dedicated. Output whose controller lines name no Intel, AMD or
// NVIDIA part gives empty fields. A line without a colon still yields a vendor, found
// case-insensitively in "intel", with the whole line as model.
TEST(ParseGPU, LspciAndNvidia) {
  const struct {
    std::string_view text, vendor, model, type;
  } cases[] = {
      {"00:02.0 VGA compatible controller: Intel Corporation UHD 620\n", "Intel", "Intel Corporation UHD 620", "integrated"},
      {"01:00.0 VGA compatible controller: Matrox G200\n06:00.0 Display controller: AMD Radeon Vega 8\n", "AMD",
       "AMD Radeon Vega 8", "integrated"},
      {"01:00.0 3D controller: NVIDIA Corporation GA102\n", "NVIDIA", "NVIDIA Corporation GA102", "dedicated"},
      {"03:00.0 VGA compatible controller: Advanced Micro Devices [AMD] Navi 21\n", "AMD",
       "Advanced Micro Devices [AMD] Navi 21", "dedicated"},
      {"00:1f.3 Audio device: Intel Corporation\n01:00.0 VGA compatible controller: Matrox G200\n", "", "", ""},
      {"VGA intel without colon", "Intel", "VGA intel without colon", "integrated"},
  };
  for (const auto& c : cases) {
    const LspciGPU got = parseLspciGPU(c.text);
    EXPECT_EQ(got.vendor, c.vendor) << c.text;
    EXPECT_EQ(got.model, c.model) << c.text;
    EXPECT_EQ(got.type, c.type) << c.text;
  }
  // parseNvidiaModel keeps the first non-blank line, trimmed, and falls back to "NVIDIA GPU" when
  // every line is blank.
  EXPECT_EQ(parseNvidiaModel("\n  RTX 4090\nRTX 3060\n"), "RTX 4090");
  EXPECT_EQ(parseNvidiaModel(" \n"), "NVIDIA GPU");
}

// One fake host. Paths are relative to the temp root, with no leading slash; tools are program
// names with shell bodies. The settings are handed to the Detector as they are.
struct Host {
  std::vector<std::string> dirs{};
  std::vector<std::pair<std::string, std::string>> files{};
  std::vector<std::pair<std::string, std::string>> tools{};
  HostSettings settings{};
};

// Each directory is created with its parents below `root`, each file is written through the
// TempDir, and each tool is registered with FakeTools under its name.
void build(const tests::kit::TempDir& root, const tests::kit::FakeTools& tools, const Host& h) {
  for (const auto& d : h.dirs) fs::create_directories(root / d);
  for (const auto& [path, content] : h.files) root.write(path, content);
  for (const auto& [name, body] : h.tools) tools.add(name, body);
}

// The JSON record of `host`: its environment, or its devices.
std::string detected(const Host& host, bool devices) {
  tests::kit::TempDir root;
  tests::kit::FakeTools tools;
  build(root, tools, host);
  // The Detector reads below `root`, so a case's "etc/os-release" is what it reads as the host's
  // os-release.
  const Detector d(root.path(), host.settings);
  const auto ctx = Context::background();
  return platform::json::encode(devices ? toJson(d.Detect(ctx)) : toJson(d.DetectEnvironment(ctx)));
}

// uname's output carries spaces on both sides, so the expected kernel "6.1.0-18-amd64" shows that
// the probe trims its output.
const std::pair<std::string, std::string> kNativeKernel{"uname", "echo ' 6.1.0-18-amd64 '"};
const std::pair<std::string, std::string> kHostname{"hostname", "echo box"};
const std::pair<std::string, std::string> kOsRelease{"etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12\"\n"};

// The type rules these cases expect: a kernel containing "Microsoft" gives wsl2. Any Lima marker
// gives lima even with a "microsoft" kernel: a hostname like LIMA-default, a mnt/lima directory, a
// .lima-* file, "Lima" in proc/version, or a cidata name in the settings. Without a working uname
// the type is unknown and the kernel empty, even when the failing uname printed a version. A
// missing hostname program leaves hostname empty. Distro is empty without os-release and "Unknown
// Linux" when it names nothing.
TEST(DetectEnvironment, HostTrees) {
  const struct {
    std::string name;
    Host host;
    std::string want;
  } cases[] = {
      {"native", {.files = {kOsRelease}, .tools = {kNativeKernel, kHostname}},
       R"J({"type":"native-linux","kernel":"6.1.0-18-amd64","distro":"Debian GNU/Linux 12","hostname":"box"})J"},
      {"wsl2", {.tools = {{"uname", "echo 5.15.133.1-Microsoft-standard-WSL2"}, kHostname}},
       R"J({"type":"wsl2","kernel":"5.15.133.1-Microsoft-standard-WSL2","distro":"","hostname":"box"})J"},
      {"lima by host name", {.tools = {kNativeKernel, {"hostname", "echo LIMA-default"}}},
       R"J({"type":"lima","kernel":"6.1.0-18-amd64","distro":"","hostname":"LIMA-default"})J"},
      {"lima by /mnt/lima", {.dirs = {"mnt/lima"}, .tools = {{"uname", "echo 6.8.0-microsoft"}, kHostname}},
       R"J({"type":"lima","kernel":"6.8.0-microsoft","distro":"","hostname":"box"})J"},
      {"lima by /.lima-*", {.files = {{".lima-user", ""}}, .tools = {kNativeKernel, kHostname}},
       R"J({"type":"lima","kernel":"6.1.0-18-amd64","distro":"","hostname":"box"})J"},
      {"lima by /proc/version", {.files = {{"proc/version", "Linux version 6.5 (Lima build)"}}, .tools = {kNativeKernel}},
       R"J({"type":"lima","kernel":"6.1.0-18-amd64","distro":"","hostname":""})J"},
      {"lima by cidata setting", {.tools = {kNativeKernel, kHostname}, .settings = {.limaCidataName = "cidata"}},
       R"J({"type":"lima","kernel":"6.1.0-18-amd64","distro":"","hostname":"box"})J"},
      {"no uname", {.files = {{"etc/os-release", "ID=x\n"}}},
       R"J({"type":"unknown","kernel":"","distro":"Unknown Linux","hostname":""})J"},
      {"uname fails", {.tools = {{"uname", "echo 6.1; exit 1"}}},
       R"J({"type":"unknown","kernel":"","distro":"","hostname":""})J"},
  };
  for (const auto& c : cases) EXPECT_EQ(detected(c.host, false), c.want + "\n") << c.name;
}

// Expected device rules: ":0" with its X0 socket is local X11 and "host:10" is forwarded. A
// Wayland display is checked against its socket under xdgRuntimeDir. pgrep printing a PID means
// PipeWire; a silent pgrep with a working pactl means PulseAudio; then a pulse socket, then
// proc/asound. Cameras are listed sorted, video0 before video2 whatever the creation order. A
// render node with unrecognised lspci output gives an unknown GPU, and NVIDIA under WSL2 is
// gpu-pv. In both Lima cases the GPU reads as software rendering.
TEST(Detect, DevicesOfHostTrees) {
  // run/user/<uid> for the uid this test runs as; the ALSA case creates it as a directory.
  const std::string runUser = "run/user/" + std::to_string(::getuid());
  const struct {
    std::string name;
    Host host;
    std::string want;
  } cases[] = {
      {"bare native host", {.tools = {kNativeKernel}},
       R"J({"display":{"available":false,"type":"none","detail":"No display server detected"},)J"
       R"J("audio":{"available":false,"type":"none","detail":"No audio subsystem detected"},)J"
       R"J("gpu":{"available":false,"vendor":"none","model":"","type":"none"},"camera":{"available":false,"devices":[]},)J"
       R"J("usb":{"available":false,"detail":"USB bus not accessible"},"environment":"native-linux"})J"},
      {"x11 socket, pipewire, intel, cameras, usb",
       {.dirs = {"tmp/.X11-unix/X0", "dev/bus/usb", "dev/dri/renderD128", "dev/video2", "dev/video0"},
        .tools = {kNativeKernel, {"pgrep", "echo 812"}, {"lspci", "echo '00:02.0 VGA compatible controller: Intel UHD'"}},
        .settings = {.display = ":0"}},
       R"J({"display":{"available":true,"type":"x11","detail":"X11 display :0"},)J"
       R"J("audio":{"available":true,"type":"pipewire","detail":"PipeWire running"},)J"
       R"J("gpu":{"available":true,"vendor":"Intel","model":"Intel UHD","type":"integrated"},)J"
       R"J("camera":{"available":true,"devices":["/dev/video0","/dev/video2"]},)J"
       R"J("usb":{"available":true,"detail":"USB bus accessible"},"environment":"native-linux"})J"},
      {"forwarded x11, pactl, unknown gpu vendor",
       {.dirs = {"dev/dri/renderD128"}, .tools = {kNativeKernel, {"pgrep", "exit 0"}, {"pactl", "exit 0"}, {"lspci", "echo none"}},
        .settings = {.display = "host:10"}},
       R"J({"display":{"available":true,"type":"x11","detail":"X11 display host:10 (forwarded)"},)J"
       R"J("audio":{"available":true,"type":"pulseaudio","detail":"PulseAudio running"},)J"
       R"J("gpu":{"available":true,"vendor":"unknown","model":"Unknown GPU","type":"unknown"},)J"
       R"J("camera":{"available":false,"devices":[]},"usb":{"available":false,"detail":"USB bus not accessible"},"environment":"native-linux"})J"},
      {"wsl2 with nvidia, wayland socket, pulse socket",
       {.files = {{"proc/driver/nvidia/version", "NVRM 550"}, {"xdg/wayland-0", ""}, {"run/user/1000/pulse/native", ""}},
        .tools = {{"uname", "echo 5.15-microsoft"}, {"nvidia-smi", "echo 'RTX 4070'"}},
        .settings = {.waylandDisplay = "wayland-0", .xdgRuntimeDir = "/xdg"}},
       R"J({"display":{"available":true,"type":"wayland","detail":"Wayland display wayland-0"},)J"
       R"J("audio":{"available":true,"type":"pulseaudio","detail":"PulseAudio socket found"},)J"
       R"J("gpu":{"available":true,"vendor":"NVIDIA","model":"RTX 4070","type":"gpu-pv"},)J"
       R"J("camera":{"available":false,"devices":[]},"usb":{"available":false,"detail":"USB bus not accessible"},"environment":"wsl2"})J"},
      {"wayland without socket, alsa, nvidia without smi",
       {.dirs = {"proc/asound", runUser}, .files = {{"proc/driver/nvidia/version", "NVRM"}}, .tools = {kNativeKernel},
        .settings = {.waylandDisplay = "wayland-1"}},
       R"J({"display":{"available":true,"type":"wayland","detail":"Wayland display wayland-1 (socket not verified)"},)J"
       R"J("audio":{"available":true,"type":"alsa","detail":"ALSA subsystem available"},)J"
       R"J("gpu":{"available":true,"vendor":"NVIDIA","model":"NVIDIA GPU","type":"dedicated"},)J"
       R"J("camera":{"available":false,"devices":[]},"usb":{"available":false,"detail":"USB bus not accessible"},"environment":"native-linux"})J"},
      {"lima: network display, software gpu",
       {.dirs = {"mnt/lima", "dev/dri/renderD128"}, .tools = {kNativeKernel}, .settings = {.display = ":1"}},
       R"J({"display":{"available":true,"type":"x11","detail":"X11 display :1 (network transport — Lima VM)"},)J"
       R"J("audio":{"available":false,"type":"none","detail":"No audio subsystem detected"},)J"
       R"J("gpu":{"available":false,"vendor":"none","model":"Software rendering (llvmpipe) — macOS does not expose Metal to Linux VMs","type":"software"},)J"
       R"J("camera":{"available":false,"devices":[]},"usb":{"available":false,"detail":"USB bus not accessible"},"environment":"lima"})J"},
      {"lima without display",
       {.tools = {kNativeKernel}, .settings = {.limaCidataName = "c"}},
       R"J({"display":{"available":false,"type":"none","detail":"No display server detected — Lima uses network transport for display"},)J"
       R"J("audio":{"available":false,"type":"none","detail":"No audio subsystem detected"},)J"
       R"J("gpu":{"available":false,"vendor":"none","model":"Software rendering (llvmpipe) — macOS does not expose Metal to Linux VMs","type":"software"},)J"
       R"J("camera":{"available":false,"devices":[]},"usb":{"available":false,"detail":"USB bus not accessible"},"environment":"lima"})J"},
  };
  for (const auto& c : cases) EXPECT_EQ(detected(c.host, true), c.want + "\n") << c.name;
}

// The 300 ms deadlines are far below kProbeLimit, so these runs end by the caller's context.
// `hang` sleeps and `flood` writes without end, and both must come back empty rather than block. A
// program that is not on the search path also gives nothing.
TEST(RunProbe, HangingFloodingAndForeignOutput) {
  tests::kit::FakeTools tools;
  tools.add("hang", "/bin/sleep 600");
  tools.add("flood", "/usr/bin/yes 0123456789abcdef");
  const auto ctx = Context::background().withTimeout(std::chrono::milliseconds(300));
  EXPECT_FALSE(runProbe(ctx, {"hang"}));  // killed at the caller's deadline
  auto flood = runProbe(Context::background().withTimeout(std::chrono::milliseconds(300)), {"flood"});
  EXPECT_FALSE(flood);  // never ends: killed, counted as failed
  EXPECT_FALSE(runProbe(Context::background(), {"missing-program"}));

  // Output that is not UTF-8 reaches the record as it came; the encoder mends it.
  tools.add("uname", "printf 'Caf\\351\\n'");
  tests::kit::TempDir root;
  const auto env = Detector(root.path(), {}).DetectEnvironment(Context::background());
  // printf's octal 351 is the single byte 0xE9, and the trailing newline is gone from the kernel
  // string.
  EXPECT_EQ(env.Kernel, "Caf\xE9");
  EXPECT_EQ(platform::json::encode(toJson(env)),
            "{\"type\":\"native-linux\",\"kernel\":\"Caf\\ufffd\",\"distro\":\"\",\"hostname\":\"\"}\n");
}

// A pipeline that writes one million bytes and exits 0 still counts as a success. Exactly
// kProbeOutputCap (65536) bytes are kept, so cutting output short is not a failure.
TEST(RunProbe, OutputIsCapped) {
  tests::kit::FakeTools tools;
  tools.add("big", "/usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' x");
  auto out = runProbe(Context::background(), {"big"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), kProbeOutputCap);
}

}  // namespace
}  // namespace ostrel::devices
