/*
 * Finds out what desktop hardware and services a host offers by checking paths under a
 * configurable root and running small probe programs. A Detector holds that root and the host
 * settings and keeps no other state. Detect runs DetectEnvironment first, because display and GPU
 * detection change their answers for the "lima" and "wsl2" types. Audio, camera and USB detection
 * do not depend on it. The text parsers are free functions, so probe output can be tested without
 * running anything.
 */
#include "pkg/devices/detect.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "pkg/devices/probe.hpp"
#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::devices {
namespace {

namespace fs = std::filesystem;
using platform::strfmt::asciiLower;
using platform::strfmt::trimSpace;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A host path ("/dev/video0") below the root.
fs::path under(const fs::path& root, std::string_view hostPath) {
  while (!hostPath.empty() && hostPath.front() == '/') hostPath.remove_prefix(1);
  // Leading slashes are stripped because root / "/dev" would throw away root and look at the real
  // host; "/dev/video0" becomes root/"dev/video0".
  return root / hostPath;
}

// The error_code overload turns permission and other errors into "absent" instead of throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The names in host directory `dir` that begin with `prefix`, sorted.
std::vector<std::string> namesWithPrefix(const fs::path& root, std::string_view dir, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable directory yields an empty list.
  fs::directory_iterator it(under(root, dir), ec);
  if (ec) return names;
  // An error part way through stops the scan but keeps the names already found.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) names.push_back(std::move(name));
  }
  // Directory order is unspecified, so sorting gives stable device lists.
  std::sort(names.begin(), names.end());
  return names;
}

// A failed probe gives "", which DetectEnvironment reads as an unknown kernel or hostname.
std::string trimmedProbe(const platform::Context& ctx, const std::vector<std::string>& argv) {
  auto out = runProbe(ctx, argv);
  return out ? std::string(trimSpace(*out)) : std::string();
}

}  // namespace

HostSettings HostSettings::read(const platform::settings::Source& source) {
  return HostSettings{
      .display = source.text("DISPLAY"),
      .waylandDisplay = source.text("WAYLAND_DISPLAY"),
      .xdgRuntimeDir = source.text("XDG_RUNTIME_DIR"),
      .pulseServer = source.text("PULSE_SERVER"),
      .limaInstance = source.text("LIMA_INSTANCE"),
      .limaCidataName = source.text("LIMA_CIDATA_NAME"),
  };
}

platform::json::Value toJson(const EnvironmentInfo& e) {
  auto v = platform::json::Value::object();
  v["type"] = e.Type;
  v["kernel"] = e.Kernel;
  v["distro"] = e.Distro;
  v["hostname"] = e.Hostname;
  return v;
}

platform::json::Value toJson(const DeviceInfo& d) {
  using platform::json::Value;
  auto v = Value::object();
  auto& display = v["display"] = Value::object();
  display["available"] = d.Display.Available;
  display["type"] = d.Display.Type;
  display["detail"] = d.Display.Detail;
  auto& audio = v["audio"] = Value::object();
  audio["available"] = d.Audio.Available;
  audio["type"] = d.Audio.Type;
  audio["detail"] = d.Audio.Detail;
  auto& gpu = v["gpu"] = Value::object();
  gpu["available"] = d.GPU.Available;
  gpu["vendor"] = d.GPU.Vendor;
  gpu["model"] = d.GPU.Model;
  gpu["type"] = d.GPU.Type;
  auto& camera = v["camera"] = Value::object();
  camera["available"] = d.Camera.Available;
  camera["devices"] = Value::array();
  // devices is always an array, even when no camera was found.
  for (const auto& dev : d.Camera.Devices) camera["devices"].push_back(dev);
  auto& usb = v["usb"] = Value::object();
  usb["available"] = d.USB.Available;
  usb["detail"] = d.USB.Detail;
  v["environment"] = d.Environment;
  return v;
}

std::string parseDistro(std::string_view osRelease) {
  // Strips every leading and trailing quote; a key that repeats takes its last value.
  const auto value = [](std::string_view line, std::string_view key) {
    std::string_view rest = line.substr(key.size());
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
    return std::string(rest);
  };
  std::string pretty, name, version;
  for (std::string_view raw : platform::strfmt::splitLines(osRelease)) {
    const std::string_view line = trimSpace(raw);
    if (line.starts_with("PRETTY_NAME=")) {
      pretty = value(line, "PRETTY_NAME=");
    } else if (line.starts_with("NAME=")) {
      name = value(line, "NAME=");
    } else if (line.starts_with("VERSION_ID=")) {
      version = value(line, "VERSION_ID=");
    }
  }
  if (!pretty.empty()) return pretty;
  // For example, NAME="Debian" with VERSION_ID="12" and no PRETTY_NAME gives "Debian 12".
  if (!name.empty() && !version.empty()) return name + " " + version;
  if (!name.empty()) return name;
  return "Unknown Linux";
}

std::string parseNvidiaModel(std::string_view smiOutput) {
  const std::string_view text = trimSpace(smiOutput);
  if (text.empty()) return "NVIDIA GPU";
  // Only the first line is kept, so a host with several GPUs reports the first model listed.
  return std::string(text.substr(0, text.find('\n')));
}

LspciGPU parseLspciGPU(std::string_view output) {
  for (std::string_view line : platform::strfmt::splitLines(output)) {
    // Matching uses the lowercased line; the description keeps the original case.
    const std::string lower = asciiLower(line);
    if (!contains(lower, "vga") && !contains(lower, "3d controller") && !contains(lower, "display controller")) continue;
    const std::size_t colon = line.find(": ");
    // The model is the text after the first ": ", or the whole line when there is none.
    std::string desc(trimSpace(colon == std::string_view::npos ? line : line.substr(colon + 2)));
    if (contains(lower, "nvidia")) return {"NVIDIA", std::move(desc), "dedicated"};
    if (contains(lower, "amd") || contains(lower, "radeon")) {
      // A line naming this vendor counts as integrated only when it also says "integrated" or
      // "vega".
      const bool integrated = contains(lower, "integrated") || contains(lower, "vega");
      return {"AMD", std::move(desc), integrated ? "integrated" : "dedicated"};
    }
    if (contains(lower, "intel")) return {"Intel", std::move(desc), "integrated"};
  }
  // No matching controller line names a known vendor, so vendor stays empty.
  return {};
}

// Returns on the first positive sign, with the LIMA_CIDATA_NAME setting checked before any file.
bool Detector::isLima(std::string_view hostname) const {
  if (!settings_.limaCidataName.empty()) return true;
  if (present(under(root_, "/mnt/lima"))) return true;
  if (auto version = readHostFile(under(root_, "/proc/version")); version && contains(asciiLower(*version), "lima")) {
    return true;
  }
  if (!namesWithPrefix(root_, "/", ".lima-").empty()) return true;
  return contains(asciiLower(hostname), "lima");
}

// Type stays "unknown" only when the host is not detected as Lima and uname produced nothing.
EnvironmentInfo Detector::DetectEnvironment(const platform::Context& ctx) const {
  EnvironmentInfo info{.Type = "unknown"};
  info.Kernel = trimmedProbe(ctx, {"uname", "-r"});
  info.Hostname = trimmedProbe(ctx, {"hostname"});
  if (auto osRelease = readHostFile(under(root_, "/etc/os-release"))) info.Distro = parseDistro(*osRelease);
  const std::string kernel = asciiLower(info.Kernel);
  // Lima is checked before the kernel string, so a Lima guest is never classed by its kernel.
  if (isLima(info.Hostname)) {
    info.Type = "lima";
  } else if (contains(kernel, "microsoft") || contains(kernel, "wsl")) {
    info.Type = "wsl2";
  } else if (!info.Kernel.empty()) {
    info.Type = "native-linux";
  }
  return info;
}

DisplayInfo Detector::detectDisplay(std::string_view envType) const {
  const bool lima = envType == "lima";
  // X11 wins over Wayland whenever DISPLAY is set; an X socket under tmp/.X11-unix tells a local
  // display from a forwarded one.
  if (!settings_.display.empty()) {
    const std::string& d = settings_.display;
    std::string detail;
    if (!namesWithPrefix(root_, "/tmp/.X11-unix", "X").empty()) {
      detail = fmt::format("X11 display {}", d);
      if (lima) detail += " (network transport — Lima VM)";
    } else {
      detail = lima ? fmt::format("X11 display {} (network transport — Lima VM)", d)
                    : fmt::format("X11 display {} (forwarded)", d);
    }
    return {true, "x11", std::move(detail)};
  }
  if (settings_.waylandDisplay.empty()) {
    return {false, "none",
            lima ? "No display server detected — Lima uses network transport for display" : "No display server detected"};
  }
  const std::string runtimeDir =
      settings_.xdgRuntimeDir.empty() ? fmt::format("/run/user/{}", ::getuid()) : settings_.xdgRuntimeDir;
  const fs::path socket = under(root_, runtimeDir) / settings_.waylandDisplay;
  const std::string& w = settings_.waylandDisplay;
  // A missing socket still reports Wayland as available, only marked as unverified.
  return {true, "wayland",
          present(socket) ? fmt::format("Wayland display {}", w) : fmt::format("Wayland display {} (socket not verified)", w)};
}

AudioInfo Detector::detectAudio(const platform::Context& ctx) const {
  // pgrep must print something; pactl below only needs to succeed.
  if (auto out = runProbe(ctx, {"pgrep", "-x", "pipewire"}); out && !out->empty()) {
    return {true, "pipewire", "PipeWire running"};
  }
  if (runProbe(ctx, {"pactl", "info"})) return {true, "pulseaudio", "PulseAudio running"};
  // The empty prefix matches every entry, so each user directory is searched for a pulse socket.
  for (const auto& user : namesWithPrefix(root_, "/run/user", "")) {
    if (present(under(root_, "/run/user") / user / "pulse/native")) return {true, "pulseaudio", "PulseAudio socket found"};
  }
  // The order is pipewire, then pulseaudio, then ALSA; ALSA counts only when proc/asound exists.
  if (!present(under(root_, "/proc/asound"))) return {false, "none", "No audio subsystem detected"};
  return {true, "alsa", "ALSA subsystem available"};
}

GPUInfo Detector::detectGPU(const platform::Context& ctx, std::string_view envType) const {
  // A Lima guest is answered before any file is read or probe is run.
  if (envType == "lima") {
    return {false, "none", "Software rendering (llvmpipe) — macOS does not expose Metal to Linux VMs", "software"};
  }
  // The driver's version file decides the vendor before render nodes or lspci are looked at; a
  // failed nvidia-smi falls back to the generic model name.
  if (readHostFile(under(root_, "/proc/driver/nvidia/version"))) {
    auto smi = runProbe(ctx, {"nvidia-smi", "--query-gpu=name", "--format=csv,noheader,nounits"});
    return {true, "NVIDIA", parseNvidiaModel(smi ? *smi : std::string()), envType == "wsl2" ? "gpu-pv" : "dedicated"};
  }
  // Without a renderD node there is no usable GPU, whatever lspci would say.
  if (namesWithPrefix(root_, "/dev/dri", "renderD").empty()) return {false, "none", "", "none"};
  if (auto out = runProbe(ctx, {"lspci"})) {
    LspciGPU found = parseLspciGPU(*out);
    if (!found.vendor.empty()) return {true, std::move(found.vendor), std::move(found.model), std::move(found.type)};
  }
  // A render node exists but lspci failed or named no known vendor, so the GPU is available but
  // unidentified.
  return {true, "unknown", "Unknown GPU", "unknown"};
}

CameraInfo Detector::detectCamera() const {
  CameraInfo camera;
  // Paths are given in host form, without the root prefix, even when root is a test tree.
  for (const auto& name : namesWithPrefix(root_, "/dev", "video")) camera.Devices.push_back("/dev/" + name);
  camera.Available = !camera.Devices.empty();
  return camera;
}

USBInfo Detector::detectUSB() const {
  std::error_code ec;
  if (fs::is_directory(under(root_, "/dev/bus/usb"), ec)) return {true, "USB bus accessible"};
  return {false, "USB bus not accessible"};
}

DeviceInfo Detector::Detect(const platform::Context& ctx) const {
  // The environment comes first because detectDisplay and detectGPU both depend on its type.
  const EnvironmentInfo env = DetectEnvironment(ctx);
  DeviceInfo d;
  d.Display = detectDisplay(env.Type);
  d.GPU = detectGPU(ctx, env.Type);
  d.Audio = detectAudio(ctx);
  d.Camera = detectCamera();
  d.USB = detectUSB();
  d.Environment = env.Type;
  return d;
}

}  // namespace ostrel::devices
