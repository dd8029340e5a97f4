// The host routes under /api/v1: what the server's host is and whether it is
// ready for graphical desktop workloads. Each probes afresh, always answers
// 200 with JSON, and reports a failed probe inside the answer.
//   GET  /system/devices        the bare DeviceInfo record
//   GET  /system/environment    the bare EnvironmentInfo record
//   GET  /system/preflight      {"checks":[five PreflightCheck],"overall":verdict}
//   GET  /system/preflight/mac  {"checks":[seven PreflightCheck],"overall":verdict}
//   POST /system/verify         {"all_passed":bool,"tests":[four testResult]}
// The verdict is "not-compatible" when a check fails, else "needs-action"
// when one warns, else "ready". Programs run under the probe limits of
// pkg/devices (5 s or the request's remaining time, output capped).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/devices/detect.hpp"
#include "platform/context/context.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::host {

struct PreflightCheck {
  std::string id;
  std::string label;
  std::string status;  // "pass", "warn" or "fail"
  std::string detail;
  std::string action{};     // left out when empty
  std::string actionURL{};  // action_url, left out when empty
};
platform::json::Value toJson(const PreflightCheck& c);

// The audio check of a Lima VM: the PulseAudio TCP bridge on port 4317,
// PULSE_SERVER with "tcp:", a running PulseAudio, else a warning.
PreflightCheck checkLimaAudio(const platform::Context& ctx, const devices::HostSettings& settings);

// The disk-space check from `df -BG --output=avail /` output (nothing: df failed).
PreflightCheck diskSpaceCheck(const std::optional<std::string>& dfOutput);

// "http://<host>:<port>/health" for the listen address: "localhost" when it has
// no host or a wildcard one (0.0.0.0, ::), else its own host.
std::string healthURL(std::string_view addr);

platform::http::Handler handleSystemDevices(devices::Detector detector);
platform::http::Handler handleSystemEnvironment(devices::Detector detector);
platform::http::Handler handleSystemPreflight(devices::Detector detector);
platform::http::Handler handleSystemPreflightMac(devices::Detector detector);
// `addr`: the listen address, whose health route the network test calls.
platform::http::Handler handleSystemVerify(devices::HostSettings settings, std::string addr);

}  // namespace ostrel::app::host
