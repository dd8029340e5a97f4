/*
 * Tests the host routes by building fake hosts: a temporary root tree, fake programs on the search
 * path and desktop settings. Handlers are called directly through a response recorder and their
 * bodies are compared with golden files or inline JSON. The pure helpers diskSpaceCheck,
 * checkLimaAudio and healthURL are tested case by case. The verify tests point the network probe
 * at a local test server, and one of them runs the real X and audio clients against an Xvfb.
 */
#include "cmd/ostrel-api/host/system.hpp"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "platform/http/reply.hpp"
#include "platform/proc/look_path.hpp"
#include "platform/proc/proc.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fake_tools.hpp"
#include "tests/kit/golden.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"
#include "tests/kit/test_server.hpp"

namespace ostrel::app::host {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using namespace std::chrono_literals;

// Runs the handler on a fresh request that carries `ctx`, and requires every route to answer 200
// with a JSON content type; the target only labels failures, since no routing happens.
http::ResponseRecorder call(const http::Handler& h, std::string method, std::string target,
                            platform::Context ctx = platform::Context::background()) {
  http::ResponseRecorder w;
  auto r = http::newRequest(std::move(method), target);
  r.ctx = std::move(ctx);
  h(w, r);
  EXPECT_EQ(w.code(), 200) << target;
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << target;
  return w;
}

// A host: its tree below the root, the programs on the search path and the
// desktop settings.
struct Host {
  // Directories to create below the root, for example "dev/dri/renderD128".
  std::vector<std::string> dirs{};
  // Path and content pairs, written relative to the root.
  std::vector<std::pair<std::string, std::string>> files{};
  // Name and shell-body pairs, installed as fake programs; a later entry with the same name
  // replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> tools{};
  devices::HostSettings settings{};
};

// Order matters: the Verdicts test removes the last two entries by position. The fake uname prints
// x86_64 for -m and a kernel release otherwise.
const std::vector<std::pair<std::string, std::string>> kNativeTools = {
    {"uname", R"J([ "$1" = -m ] && echo x86_64 || echo 6.1.0-18-amd64)J"},
    {"hostname", "echo box"},
    {"pgrep", "echo 77"},
    {"lspci", "echo '01:00.0 VGA compatible controller: NVIDIA Corporation AD104'"},
    {"jorvainer", "echo 'jorvainer 2.4.1'"},
    {"ode-client", "exit 0"},
    {"df", "printf ' Avail\\n  120G\\n'"},
};

Host native() {
  return {.dirs = {"dev/dri/renderD128"},
          .files = {{"etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"}},
          .tools = kNativeTools};
}

// The kernel release names WSL2, and the NVIDIA driver file exists. df reports 15G, below the 20
// GB the disk check requires, so that check warns.
Host wsl2() {
  Host h{.files = {{"etc/os-release", "NAME=Ubuntu\nVERSION_ID=\"24.04\"\n"}, {"proc/driver/nvidia/version", "NVRM"}},
         .tools = {{"uname", "echo 5.15.153.1-microsoft-standard-WSL2"},
                   {"nvidia-smi", "echo 'NVIDIA GeForce RTX 4070'"},
                   {"jorv", "echo 'jorv 1.9.0'"},
                   {"df", "echo Avail; echo 15G"}}};
  return h;
}

// The fake bash hands its arguments to the real /bin/bash, so the audio check's bridge probe
// really runs here.
Host lima() {
  return {.dirs = {"mnt/lima"},
          .files = {{"etc/os-release", "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\n"}, {"mnt/lima/.macos-version", " 15.1.1\n"}},
          .tools = {{"uname", R"J([ "$1" = -m ] && echo aarch64 || echo 6.8.0-lima)J"},
                    {"lima", "echo 'limactl version 1.0.2'"},
                    {"jorvainer", "echo 'jorvainer 2.4.1'"},
                    {"df", "echo Avail; echo 200G"},
                    {"bash", "/bin/bash \"$@\""}},
          .settings = {.pulseServer = "tcp:host.lima.internal:4713", .limaCidataName = "cidata"}};
}

// Members are built in declaration order, so `root` exists before `detector` takes its path. The
// tree and tools are filled in afterwards, which works because routes probe on every request.
struct Built {
  tests::kit::TempDir root{};
  tests::kit::FakeTools tools{};
  devices::Detector detector;
  explicit Built(const Host& h) : detector(root.path(), h.settings) {
    for (const auto& d : h.dirs) fs::create_directories(root / d);
    for (const auto& [p, c] : h.files) root.write(p, c);
    for (const auto& [n, b] : h.tools) tools.add(n, b);
  }
};

// Each host's four GET replies must match testdata files named <host>_<route>.json, for example
// "cmd/ostrel-api/host/testdata/lima_preflight_mac.json".
TEST(SystemRoutes, GoldenRepliesOfThreeHosts) {
  const struct {
    std::string name;
    Host host;
  } hosts[] = {{"native", native()}, {"wsl2", wsl2()}, {"lima", lima()}};
  for (const auto& h : hosts) {
    Built b(h.host);
    const std::string dir = "cmd/ostrel-api/host/testdata/" + h.name + "_";
    tests::kit::expectGolden(call(handleSystemDevices(b.detector), "GET", "/api/v1/system/devices").body(),
                             dir + "devices.json");
    tests::kit::expectGolden(call(handleSystemEnvironment(b.detector), "GET", "/api/v1/system/environment").body(),
                             dir + "environment.json");
    tests::kit::expectGolden(call(handleSystemPreflight(b.detector), "GET", "/api/v1/system/preflight").body(),
                             dir + "preflight.json");
    tests::kit::expectGolden(call(handleSystemPreflightMac(b.detector), "GET", "/api/v1/system/preflight/mac").body(),
                             dir + "preflight_mac.json");
  }
}

// The verdict string of a preflight reply.
std::string overall(const http::ResponseRecorder& w) {
  return platform::json::decodeBody(w.body()).value()["overall"].get<std::string>();
}

TEST(SystemRoutes, Verdicts) {
  // native has no jorv, so removing jorvainer leaves no runtime tool at all.
  Host noRuntime = native();
  noRuntime.tools.erase(std::remove_if(noRuntime.tools.begin(), noRuntime.tools.end(),
                                       [](const auto& t) { return t.first == "jorvainer"; }),
                        noRuntime.tools.end());
  Host noOde = native();
  // pop_back drops df and the erase then drops ode-client, so this host lacks both programs.
  noOde.tools.pop_back();
  noOde.tools.erase(noOde.tools.end() - 1);
  const struct {
    std::string name;
    Host host;
    // Expected verdicts of /system/preflight and /system/preflight/mac; every native host is
    // not-compatible for the mac route.
    std::string preflight, mac;
  } cases[] = {
      {"native with everything", native(), "ready", "not-compatible"},
      {"native without any runtime tool", noRuntime, "not-compatible", "not-compatible"},
      {"native without ode-client", noOde, "needs-action", "not-compatible"},
      {"lima", lima(), "needs-action", "needs-action"},  // the GPU check always warns in Lima
  };
  for (const auto& c : cases) {
    Built b(c.host);
    EXPECT_EQ(overall(call(handleSystemPreflight(b.detector), "GET", "/p")), c.preflight) << c.name;
    EXPECT_EQ(overall(call(handleSystemPreflightMac(b.detector), "GET", "/m")), c.mac) << c.name;
  }
}

// Only the second line of df output is read and a trailing G is stripped. 20 passes, so the limit
// is inclusive, while 15 and -3 warn. Text that is not a number passes with the text kept. One
// line without a header passes with a generic detail, and a failed df warns.
TEST(DiskSpaceCheck, DfOutputs) {
  const struct {
    std::optional<std::string> out;
    std::string want;
  } cases[] = {
      {"Avail\n  15G\n", R"J({"id":"disk-space","label":"Disk Space","status":"warn","detail":"15 GB available (≥20 GB required) — low disk space"})J"},
      {"Avail\n20G", R"J({"id":"disk-space","label":"Disk Space","status":"pass","detail":"20 GB available (≥20 GB required)"})J"},
      {"Avail\nplenty\n", R"J({"id":"disk-space","label":"Disk Space","status":"pass","detail":"plenty GB available (≥20 GB required)"})J"},
      {"Avail\n-3G", R"J({"id":"disk-space","label":"Disk Space","status":"warn","detail":"-3 GB available (≥20 GB required) — low disk space"})J"},
      {"  120G  \n", R"J({"id":"disk-space","label":"Disk Space","status":"pass","detail":"Disk space available"})J"},
      {std::nullopt, R"J({"id":"disk-space","label":"Disk Space","status":"warn","detail":"Could not check disk space"})J"},
  };
  for (const auto& c : cases) {
    // The encoder ends with a newline, and the empty action fields are left out.
    EXPECT_EQ(platform::json::encode(toJson(diskSpaceCheck(c.out))), c.want + "\n") << c.out.value_or("(failed)");
  }
}

// Rules are tried in order. A bridge probe that prints "ok" wins even over "tcp:x". A failed probe
// falls to a "tcp:" PULSE_SERVER, which is echoed in the detail. With "unix:" a successful pactl
// passes. With nothing, the check warns and gives an action.
TEST(CheckLimaAudio, RulesInOrder) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> tools;
    std::string pulse, want;
  } cases[] = {
      {"bridge answers", {{"bash", "echo ok"}, {"pactl", "exit 0"}}, "tcp:x", R"J("pass","detail":"PulseAudio TCP bridge on port 4317"})J"},
      {"pulse server", {{"bash", "exit 1"}, {"pactl", "exit 0"}}, "tcp:host:4713", R"J("pass","detail":"PulseAudio TCP configured (tcp:host:4713)"})J"},
      {"pactl", {{"bash", "echo no"}, {"pactl", "exit 0"}}, "unix:/run/p", R"J("pass","detail":"PulseAudio running (Lima)"})J"},
      {"nothing", {}, "", R"J("warn","detail":"PulseAudio TCP not configured — audio will not be available","action":"Run: jorv system setup-audio"})J"},
  };
  for (const auto& c : cases) {
    // Each case gets only its own fake programs; the "nothing" case has none.
    tests::kit::FakeTools tools;
    for (const auto& [n, b] : c.tools) tools.add(n, b);
    const auto check = checkLimaAudio(platform::Context::background(), {.pulseServer = c.pulse});
    EXPECT_EQ(platform::json::encode(toJson(check)), R"J({"id":"audio","label":"Audio System","status":)J" + c.want + "\n")
        << c.name;
  }
}

TEST(HealthURL, ListenAddresses) {
  EXPECT_EQ(healthURL(":8090"), "http://localhost:8090/health");
  EXPECT_EQ(healthURL("0.0.0.0:9000"), "http://localhost:9000/health");
  EXPECT_EQ(healthURL("[::]:9000"), "http://localhost:9000/health");
  EXPECT_EQ(healthURL("127.0.0.2:9000"), "http://127.0.0.2:9000/health");
  EXPECT_EQ(healthURL("[::1]:9000"), "http://[::1]:9000/health");
}

// Verify's four tests, timings aside.
std::string withoutDurations(std::string body) {
  // Each duration must be non-negative and is then removed, so the rest can be compared as exact
  // text.
  auto v = platform::json::decodeBody(body).value();
  for (auto& t : v["tests"]) {
    EXPECT_GE(t["duration_ms"].get<long long>(), 0);
    t.erase("duration_ms");
  }
  return platform::json::encode(v);
}

TEST(Verify, HeadlessHostWithAFailingHealthRoute) {
  // The health route answers 500, yet the network test passes below: reaching the server is
  // enough.
  tests::kit::TestServer self([](http::ResponseWriter& w, http::Request&) { w.writeHeader(500); });
  tests::kit::FakeTools tools;  // no display, audio or GL tools
  // Empty settings mean no display is configured, so the display test is skipped rather than
  // failed.
  const auto w = call(handleSystemVerify({}, "127.0.0.1:" + std::to_string(self.port())), "POST", "/v");
  EXPECT_EQ(withoutDurations(w.body()),
            R"J({"all_passed":false,"tests":[{"id":"display","label":"Display Output","status":"skip","detail":"No display server configured"},)J"
            R"J({"id":"audio","label":"Audio Playback","status":"fail","detail":"No audio playback tool available"},)J"
            R"J({"id":"gpu","label":"GPU Rendering","status":"fail","detail":"glxinfo not available or GLX not functional"},)J"
            R"J({"id":"network","label":"Network Access","status":"pass","detail":"API reachable on 127.0.0.1:)J" +
                std::to_string(self.port()) + R"J("}]})J" "\n");
  // Checked on the raw body because withoutDurations re-encodes it: duration_ms follows detail in
  // each test.
  EXPECT_TRUE(w.body().starts_with(R"J({"all_passed":false,"tests":[{"id":"display","label":"Display Output","status":"skip","detail":"No display server configured","duration_ms":)J"));
}

TEST(Verify, DisplayConfiguredButSilentAndPipeWireOnly) {
  tests::kit::FakeTools tools;
  // With waylandDisplay set, xdpyinfo failing turns the display test into a fail instead of a
  // skip.
  tools.add("xdpyinfo", "exit 1");
  // pw-play alone is enough for the audio test.
  tools.add("pw-play", "exit 0");
  tools.add("glxinfo", "echo 'direct rendering: Yes'");
  // Nothing listens on this port, so the network test fails. The ":port" address is turned into a
  // localhost URL.
  const unsigned short closed = tests::kit::freePort();
  const auto w = call(handleSystemVerify({.waylandDisplay = "wayland-0"}, ":" + std::to_string(closed)), "POST", "/v");
  EXPECT_EQ(withoutDurations(w.body()),
            R"J({"all_passed":false,"tests":[{"id":"display","label":"Display Output","status":"fail","detail":"Display server configured but not responding"},)J"
            R"J({"id":"audio","label":"Audio Playback","status":"pass","detail":"PipeWire client available"},)J"
            R"J({"id":"gpu","label":"GPU Rendering","status":"pass","detail":"GLX available"},)J"
            R"J({"id":"network","label":"Network Access","status":"fail","detail":"Could not reach local API"}]})J" "\n");
}

// The real display, audio and GL clients against an Xvfb the test starts.
TEST(Verify, PassesWithXvfbGlxinfoAndPaplay) {
  // Skips unless all four real programs are installed.
  for (const char* p : {"Xvfb", "xdpyinfo", "glxinfo", "paplay"}) {
    if (!platform::proc::lookPath(p).has_value()) GTEST_SKIP() << p << " is not installed (scripts/setup)";
  }
  // Display numbers 90 to 589 come from the process id, so parallel runs rarely collide.
  const std::string display = ":" + std::to_string(90 + (::getpid() % 500));
  const auto stop = platform::Context::background().withCancel();
  // Xvfb runs until `stop` is cancelled.
  std::thread xvfb([&] { platform::proc::run(stop, {"Xvfb", display, "-nolisten", "tcp", "-screen", "0", "640x480x24"}); });
  tests::kit::ScopedEnv env("DISPLAY", display);
  // Polls xdpyinfo up to 100 times, 50 ms apart (about 5 s), until it connects without error.
  for (int i = 0; i < 100 && !platform::proc::run(platform::Context::background(), {"xdpyinfo"})->error().message().empty(); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  tests::kit::TestServer self([](http::ResponseWriter& w, http::Request&) { w.write("OK\n"); });
  tests::kit::FakeTools tools;
  // Puts the real programs on the fake search path, since FakeTools otherwise supplies only fake
  // ones.
  for (const char* p : {"xdpyinfo", "glxinfo", "paplay"}) tools.link(p);
  const auto w = call(handleSystemVerify({.display = display}, "127.0.0.1:" + std::to_string(self.port())), "POST", "/v");
  // Xvfb runs until killed, so the join would block without this cancel.
  stop.cancel();
  xvfb.join();
  auto v = platform::json::decodeBody(w.body()).value();
  EXPECT_EQ(v["all_passed"], true) << w.body();
  // The display detail is xdpyinfo's "name of display" line.
  EXPECT_EQ(v["tests"][0]["detail"], "name of display:    " + display) << w.body();
  EXPECT_EQ(v["tests"][1]["detail"], "PulseAudio client available");
  EXPECT_TRUE(v["tests"][2]["detail"].get<std::string>().starts_with("OpenGL renderer string: ")) << w.body();
}

TEST(SystemRoutes, HangingProbeIsKilledAndTheRouteAnswers) {
  Host h = native();
  // Sleeps far past both the request deadline and the 5 s probe limit.
  h.tools.push_back({"uname", "exec /bin/sleep 600"});  // replaces the native uname
  Built b(h);
  const auto start = std::chrono::steady_clock::now();
  // The 600 ms deadline, not the probe limit, has to end the sleeping uname.
  const auto w = call(handleSystemPreflight(b.detector), "GET", "/p", platform::Context::background().withTimeout(600ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  auto v = platform::json::decodeBody(w.body()).value();
  EXPECT_EQ(v["checks"][0]["detail"], "Unknown environment");  // uname was killed at the deadline
  // The deadline has passed by then, so the programs of later checks get no time and fail.
  EXPECT_EQ(v["overall"], "not-compatible");  // and so was every later program
}

}  // namespace
}  // namespace ostrel::app::host
