// What the host can lend desktop workloads (display, audio, GPU, cameras,
// USB) and what kind of Linux host this is (native, a WSL2 guest, a Lima VM
// on a Mac). Nothing is kept: every call looks again.
//
// Files are read below a host root ("/" in production, a temporary tree in
// tests): etc/os-release, mnt/lima, proc/version, .lima-*, tmp/.X11-unix/X*,
// run/user/*/pulse/native, proc/asound, proc/driver/nvidia/version,
// dev/dri/renderD*, dev/video*, dev/bus/usb, and the Wayland socket. The
// programs uname, hostname, pgrep, pactl, nvidia-smi and lspci run under the
// probe limits of probe.hpp. Nothing fails: whatever cannot be read or run
// counts as absent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::devices {

// The host's desktop settings, read once at start-up, untrimmed.
struct HostSettings {
  std::string display{};         // DISPLAY
  std::string waylandDisplay{};  // WAYLAND_DISPLAY
  std::string xdgRuntimeDir{};   // XDG_RUNTIME_DIR
  std::string pulseServer{};     // PULSE_SERVER
  std::string limaInstance{};    // LIMA_INSTANCE
  std::string limaCidataName{};  // LIMA_CIDATA_NAME

  static HostSettings read(const platform::settings::Source& source);
};

struct EnvironmentInfo {
  std::string Type;  // "native-linux", "lima", "wsl2" or "unknown"
  std::string Kernel;
  std::string Distro;
  std::string Hostname;
};

struct DisplayInfo {
  bool Available = false;
  std::string Type;  // "x11", "wayland" or "none"
  std::string Detail;
};

struct AudioInfo {
  bool Available = false;
  std::string Type;  // "pipewire", "pulseaudio", "alsa" or "none"
  std::string Detail;
};

struct GPUInfo {
  bool Available = false;
  std::string Vendor;
  std::string Model;
  std::string Type;
};

struct CameraInfo {
  bool Available = false;
  std::vector<std::string> Devices;  // device paths as seen on the host ("/dev/video0")
};

struct USBInfo {
  bool Available = false;
  std::string Detail;
};

struct DeviceInfo {
  DisplayInfo Display;
  AudioInfo Audio;
  GPUInfo GPU;
  CameraInfo Camera;
  USBInfo USB;
  std::string Environment;  // the environment type
};

// Members in field order (type, kernel, distro, hostname; display, audio,
// gpu, camera, usb, environment).
platform::json::Value toJson(const EnvironmentInfo& e);
platform::json::Value toJson(const DeviceInfo& d);

// The distro of an os-release text: PRETTY_NAME, else NAME and VERSION_ID
// joined by a blank, else NAME, else "Unknown Linux" (quotes stripped).
std::string parseDistro(std::string_view osRelease);
// The first line of trimmed nvidia-smi output, else "NVIDIA GPU".
std::string parseNvidiaModel(std::string_view smiOutput);

struct LspciGPU {
  std::string vendor;  // empty: no known vendor found
  std::string model;
  std::string type;
};
// The first VGA, 3D or display controller line of lspci output that names
// NVIDIA, AMD/Radeon or Intel.
LspciGPU parseLspciGPU(std::string_view lspciOutput);

class Detector {
 public:
  Detector(std::filesystem::path root, HostSettings settings) : root_(std::move(root)), settings_(std::move(settings)) {}

  EnvironmentInfo DetectEnvironment(const platform::Context& ctx) const;
  DeviceInfo Detect(const platform::Context& ctx) const;

  const std::filesystem::path& root() const { return root_; }
  const HostSettings& settings() const { return settings_; }

 private:
  bool isLima(std::string_view hostname) const;
  DisplayInfo detectDisplay(std::string_view envType) const;
  AudioInfo detectAudio(const platform::Context& ctx) const;
  GPUInfo detectGPU(const platform::Context& ctx, std::string_view envType) const;
  CameraInfo detectCamera() const;
  USBInfo detectUSB() const;

  std::filesystem::path root_;
  HostSettings settings_;
};

}  // namespace ostrel::devices
