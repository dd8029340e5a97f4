/*
 * Serves the host diagnostic routes: device and environment detection, two preflight checklists
 * (one general, one for macOS hosts running Lima) and a live verification run. Every probe runs an
 * external program or reads a host file with the request's context, and a failed probe is read as
 * absence rather than as an error. Preflight handlers gather PreflightCheck entries in a fixed
 * order, and replyChecks folds their statuses into one overall verdict. The verify handler runs
 * four timed tests one after another and reports whether none failed. Detectors and settings are
 * captured by value in each handler's closure.
 */
#include "cmd/ostrel-api/host/system.hpp"

#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "pkg/devices/probe.hpp"
#include "platform/http/reply.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/proc/look_path.hpp"
#include "platform/proc/proc.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::host {
namespace {

namespace http = platform::http;
using devices::runProbe;
using platform::Context;
using platform::json::Value;
using platform::strfmt::trimSpace;

// nullopt when the program could not run or failed; otherwise its output without surrounding
// whitespace.
std::optional<std::string> trimmedProbe(const Context& ctx, const std::vector<std::string>& argv) {
  auto out = runProbe(ctx, argv);
  if (!out) return std::nullopt;
  return std::string(trimSpace(*out));
}

// The first line of `text` containing `marker`, trimmed; "" when none does.
std::string lineWith(std::string_view text, std::string_view marker) {
  for (std::string_view line : platform::strfmt::splitLines(text)) {
    if (line.find(marker) != std::string_view::npos) return std::string(trimSpace(line));
  }
  return {};
}

// Tries "jorvainer" and then "jorv"; the first that answers --version wins, e.g. "<version>
// installed in VM" with the " in VM" suffix.
PreflightCheck jorvainerCheck(const Context& ctx, std::string_view suffix, std::string_view missing) {
  PreflightCheck c{"jorvainer", "Jorvainer Runtime", "fail", std::string(missing)};
  for (const char* program : {"jorvainer", "jorv"}) {
    if (auto version = trimmedProbe(ctx, {program, "--version"})) {
      c.status = "pass";
      c.detail = fmt::format("{} installed{}", *version, suffix);
      break;
    }
  }
  return c;
}

std::string architectureOf(const std::optional<std::string>& unameM) {
  // A failed uname probe is still reported as Intel; an unknown machine name gives, e.g., "Intel
  // (x86_64)".
  if (!unameM) return "Intel";
  if (*unameM == "aarch64" || *unameM == "arm64") return "Apple Silicon (ARM64)";
  return fmt::format("Intel ({})", *unameM);
}

// Any fail gives "not-compatible"; otherwise any warn gives "needs-action"; otherwise "ready". Two
// passes and a warn give "needs-action".
void replyChecks(http::ResponseWriter& w, const std::vector<PreflightCheck>& checks) {
  bool fail = false, warn = false;
  Value list = Value::array();
  for (const auto& c : checks) {
    fail |= c.status == "fail";
    warn |= c.status == "warn";
    list.push_back(toJson(c));
  }
  Value v = Value::object();
  v["checks"] = std::move(list);
  v["overall"] = fail ? "not-compatible" : warn ? "needs-action" : "ready";
  http::writeJSON(w, 200, v);
}

// A decimal integer with an optional sign, as a whole text.
std::optional<long long> wholeInteger(std::string_view s) {
  // One leading "+" is dropped; empty text, or any text left over after the digits as in "20x",
  // gives nullopt.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct TestResult {
  std::string id;
  std::string label;
  std::string status;  // "pass", "fail" or "skip"
  std::string detail;
  long long durationMs = 0;
};

// Runs `test` and stamps its duration in whole milliseconds.
template <class F>
TestResult timed(F test) {
  const auto start = std::chrono::steady_clock::now();
  TestResult t = test();
  t.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return t;
}

}  // namespace

Value toJson(const PreflightCheck& c) {
  Value v = Value::object();
  v["id"] = c.id;
  v["label"] = c.label;
  v["status"] = c.status;
  v["detail"] = c.detail;
  // action and action_url appear only when set, so plain checks keep four keys.
  if (!c.action.empty()) v["action"] = c.action;
  if (!c.actionURL.empty()) v["action_url"] = c.actionURL;
  return v;
}

PreflightCheck checkLimaAudio(const Context& ctx, const devices::HostSettings& settings) {
  PreflightCheck c{"audio", "Audio System", "pass", ""};
  // bash prints "ok" only when a TCP connection to local port 4317 opens.
  auto bridge = trimmedProbe(ctx, {"bash", "-c", "echo >/dev/tcp/127.0.0.1/4317 2>/dev/null && echo ok"});
  // Fallback order: live bridge, then a configured tcp: server, then a running pactl; only when
  // all three fail does the check become a warning with a setup hint.
  if (bridge && *bridge == "ok") {
    c.detail = "PulseAudio TCP bridge on port 4317";
  } else if (settings.pulseServer.find("tcp:") != std::string::npos) {
    c.detail = fmt::format("PulseAudio TCP configured ({})", settings.pulseServer);
  } else if (runProbe(ctx, {"pactl", "info"})) {
    c.detail = "PulseAudio running (Lima)";
  } else {
    c.status = "warn";
    c.detail = "PulseAudio TCP not configured — audio will not be available";
    c.action = "Run: jorv system setup-audio";
  }
  return c;
}

PreflightCheck diskSpaceCheck(const std::optional<std::string>& dfOutput) {
  PreflightCheck c{"disk-space", "Disk Space", "pass", ""};
  // A failed df is a warning, not a failure.
  if (!dfOutput) {
    c.status = "warn";
    c.detail = "Could not check disk space";
    return c;
  }
  const std::string_view out = trimSpace(*dfOutput);
  const std::size_t lastBreak = out.rfind('\n');
  // Output with a single line (no value line after the header) passes without a figure.
  if (lastBreak == std::string_view::npos) {
    c.detail = "Disk space available";
    return c;
  }
  // The last line holds the value: "Avail\n 15G" gives "15", which is under 20, so the detail ends
  // with " — low disk space" and the status is warn. A figure that does not parse stays a pass.
  std::string_view free = trimSpace(out.substr(lastBreak + 1));
  if (free.ends_with('G')) free.remove_suffix(1);
  c.detail = fmt::format("{} GB available (≥20 GB required)", free);
  if (auto gb = wholeInteger(free); gb && *gb < 20) {
    c.status = "warn";
    c.detail += " — low disk space";
  }
  return c;
}

std::string healthURL(std::string_view addr) {
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return fmt::format("http://localhost{}/health", addr);
  std::string_view host = addr.substr(0, colon);
  const std::string_view port = addr.substr(colon + 1);
  if (host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]") host = "localhost";
  return fmt::format("http://{}:{}/health", host, port);
}

http::Handler handleSystemDevices(devices::Detector detector) {
  return [detector = std::move(detector)](http::ResponseWriter& w, http::Request& r) {
    // Detection runs on every request with the request's context; nothing is cached.
    http::writeJSON(w, 200, devices::toJson(detector.Detect(r.ctx)));
  };
}

http::Handler handleSystemEnvironment(devices::Detector detector) {
  return [detector = std::move(detector)](http::ResponseWriter& w, http::Request& r) {
    http::writeJSON(w, 200, devices::toJson(detector.DetectEnvironment(r.ctx)));
  };
}

http::Handler handleSystemPreflight(devices::Detector detector) {
  return [detector = std::move(detector)](http::ResponseWriter& w, http::Request& r) {
    // The general checklist has five entries in this order: environment, GPU, audio, ODE client,
    // Jorvainer.
    const Context& ctx = r.ctx;
    const devices::EnvironmentInfo env = detector.DetectEnvironment(ctx);
    const devices::DeviceInfo dev = detector.Detect(ctx);
    std::vector<PreflightCheck> checks;

    PreflightCheck environment{"environment", "Runtime Environment", "pass", ""};
    if (env.Type == "native-linux") {
      environment.detail = fmt::format("Native Linux — {}", env.Distro);
    } else if (env.Type == "lima") {
      // Only the Lima case runs uname, to name the host architecture.
      environment.detail = fmt::format("Lima VM detected — macOS host ({}) — {}",
                                       architectureOf(trimmedProbe(ctx, {"uname", "-m"})), env.Distro);
    } else if (env.Type == "wsl2") {
      environment.detail = fmt::format("WSL2 detected — {}", env.Distro);
    } else {
      environment.status = "warn";
      environment.detail = "Unknown environment";
    }
    checks.push_back(std::move(environment));

    // Starts as a warning; under Lima it stays one even if a GPU is detected.
    PreflightCheck gpu{"gpu", "GPU Acceleration", "warn", ""};
    if (env.Type == "lima") {
      gpu.detail =
          "Software rendering (llvmpipe) — macOS does not pass GPU through to Linux VMs. GUI apps will use software "
          "rendering.";
    } else if (dev.GPU.Available) {
      gpu.status = "pass";
      // A GPU-PV device gets " via GPU-PV" after its model name.
      gpu.detail = dev.GPU.Type == "gpu-pv" ? dev.GPU.Model + " via GPU-PV" : dev.GPU.Model;
    } else {
      gpu.detail = "No GPU detected — desktop apps will use software rendering";
    }
    checks.push_back(std::move(gpu));

    if (env.Type == "lima") {
      // Under Lima, audio is probed live instead of taken from device detection.
      checks.push_back(checkLimaAudio(ctx, detector.settings()));
    } else if (dev.Audio.Available) {
      checks.push_back({"audio", "Audio System", "pass", dev.Audio.Detail});
    } else {
      checks.push_back({"audio", "Audio System", "warn", "No audio system detected"});
    }

    if (platform::proc::lookPath("ode-client").has_value()) {
      checks.push_back({"ode", "ODE Client", "pass", "ODE client installed"});
    } else {
      // The only entry here that carries an action and an action_url.
      checks.push_back({"ode", "ODE Client", "warn", "Not installed", "Download ODE client", "/wsl#downloads"});
    }
    checks.push_back(jorvainerCheck(ctx, "", "Jorvainer runtime not found"));
    replyChecks(w, checks);
  };
}

http::Handler handleSystemPreflightMac(devices::Detector detector) {
  // The macOS checklist has seven entries: version, architecture, Lima, disk space, Jorvainer,
  // display, audio.
  return [detector = std::move(detector)](http::ResponseWriter& w, http::Request& r) {
    const Context& ctx = r.ctx;
    const devices::EnvironmentInfo env = detector.DetectEnvironment(ctx);
    const bool lima = env.Type == "lima";
    const devices::HostSettings& settings = detector.settings();
    std::vector<PreflightCheck> checks;

    PreflightCheck version{"macos-version", "macOS Version", "pass", ""};
    // The version file under the detector's root takes priority over the Lima flag.
    if (auto text = devices::readHostFile(detector.root() / "mnt/lima/.macos-version")) {
      version.detail = std::string(trimSpace(*text));
    } else if (lima) {
      version.detail = "macOS (version detected from Lima host)";
    } else {
      version.status = "warn";
      version.detail = "Not running in Lima — macOS version unavailable";
    }
    checks.push_back(std::move(version));

    PreflightCheck arch{"architecture", "Architecture", "pass", ""};
    if (auto m = trimmedProbe(ctx, {"uname", "-m"}); !m) {
      arch.status = "warn";
      arch.detail = "Could not detect architecture";
    } else if (*m == "arm64" || *m == "aarch64") {
      arch.detail = "Apple Silicon (ARM64) — Rosetta 2 available for x86 containers";
    } else if (*m == "x86_64") {
      arch.detail = "Intel (x86_64)";
    } else {
      arch.detail = fmt::format("Architecture: {}", *m);
    }
    checks.push_back(std::move(arch));

    // Starts failed and passes only inside Lima; the detail then comes from lima --version, the
    // cidata name, or a plain phrase, in that order.
    PreflightCheck limaCheck{"lima", "Lima VM", "fail", "Not running inside a Lima VM"};
    if (lima) {
      limaCheck.status = "pass";
      if (auto v = trimmedProbe(ctx, {"lima", "--version"})) {
        limaCheck.detail = fmt::format("Lima {} — VM running", *v);
      } else if (!settings.limaCidataName.empty()) {
        limaCheck.detail = fmt::format("Lima VM '{}' running", settings.limaCidataName);
      } else {
        limaCheck.detail = "Lima VM running";
      }
    }
    checks.push_back(std::move(limaCheck));

    // The df options ask for one column of free space in GiB with a G suffix, which diskSpaceCheck
    // parses.
    checks.push_back(diskSpaceCheck(runProbe(ctx, {"df", "-BG", "--output=avail", "/"})));
    checks.push_back(jorvainerCheck(ctx, " in VM", "Jorvainer runtime not found in VM"));

    // A configured display wins; without one, a missing ode-client is a warning and an installed
    // one passes.
    if (!settings.display.empty()) {
      checks.push_back({"display", "ODE Display", "pass", fmt::format("Network transport on display {}", settings.display)});
    } else if (!platform::proc::lookPath("ode-client").has_value()) {
      checks.push_back({"display", "ODE Display", "warn", "No display configured — ODE network transport needed"});
    } else {
      checks.push_back({"display", "ODE Display", "pass", "ODE client installed — network transport ready"});
    }
    // Runs the audio probe chain even outside Lima.
    checks.push_back(checkLimaAudio(ctx, settings));
    replyChecks(w, checks);
  };
}

http::Handler handleSystemVerify(devices::HostSettings settings, std::string addr) {
  // Built once, when the handler is created, and captured by value: requests time out after 5
  // seconds and bodies are cut at 4096 bytes.
  platform::httpclient::Client client({.timeout = std::chrono::seconds(5), .maxBody = 4096, .truncateBody = true});
  return [settings = std::move(settings), addr = std::move(addr), client](http::ResponseWriter& w, http::Request& r) {
    const Context& ctx = r.ctx;
    std::vector<TestResult> tests;
    // The four tests run one after another in a fixed order (display, audio, GPU, network), each
    // timed on its own.
    tests.push_back(timed([&] {
      TestResult t{"display", "Display Output", "pass", ""};
      // xdpyinfo output wins; if it cannot run, the result is skip when no X or Wayland display is
      // configured and fail otherwise.
      if (auto out = runProbe(ctx, {"xdpyinfo"})) {
        t.detail = lineWith(*out, "name of display:");
        if (t.detail.empty()) t.detail = "X11 display accessible";
      } else if (settings.display.empty() && settings.waylandDisplay.empty()) {
        t.status = "skip";
        t.detail = "No display server configured";
      } else {
        t.status = "fail";
        t.detail = "Display server configured but not responding";
      }
      return t;
    }));
    tests.push_back(timed([&] {
      // paplay is tried before pw-play; either one answering --version is enough.
      if (runProbe(ctx, {"paplay", "--version"})) return TestResult{"audio", "Audio Playback", "pass", "PulseAudio client available"};
      if (runProbe(ctx, {"pw-play", "--version"})) return TestResult{"audio", "Audio Playback", "pass", "PipeWire client available"};
      return TestResult{"audio", "Audio Playback", "fail", "No audio playback tool available"};
    }));
    tests.push_back(timed([&] {
      TestResult t{"gpu", "GPU Rendering", "pass", ""};
      if (auto out = runProbe(ctx, {"glxinfo"})) {
        t.detail = lineWith(*out, "OpenGL renderer string:");
        if (t.detail.empty()) t.detail = "GLX available";
      } else {
        t.status = "fail";
        t.detail = "glxinfo not available or GLX not functional";
      }
      return t;
    }));
    tests.push_back(timed([&] {
      // Any successful send counts as reached; the health reply's body is not examined here.
      if (client.send(ctx, {.method = "GET", .url = healthURL(addr)})) {
        return TestResult{"network", "Network Access", "pass", fmt::format("API reachable on {}", addr)};
      }
      return TestResult{"network", "Network Access", "fail", "Could not reach local API"};
    }));

    bool allPassed = true;
    Value list = Value::array();
    for (const auto& t : tests) {
      // Only "fail" clears the flag, so skipped tests still allow all_passed to be true.
      allPassed &= t.status != "fail";
      Value v = Value::object();
      v["id"] = t.id;
      v["label"] = t.label;
      v["status"] = t.status;
      v["detail"] = t.detail;
      v["duration_ms"] = t.durationMs;
      list.push_back(std::move(v));
    }
    Value body = Value::object();
    body["all_passed"] = allPassed;
    body["tests"] = std::move(list);
    http::writeJSON(w, 200, body);
  };
}

}  // namespace ostrel::app::host
