/*
 * Drives Handler through a real Router mounted at /api/v1 and a response recorder, checking status
 * codes, the JSON content type and exact bodies. Each Manager is built over a temporary directory
 * or a nonexistent base. Tracked states and hooks are injected through the five-argument
 * constructor, so freezes never depend on real cgroup files.
 */
#include "pkg/s2z/handler.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::s2z {
namespace {

namespace http = platform::http;

struct Answer {
  int status;
  std::string body;
};

// Builds a fresh Handler and Router for every request. Every reply, success or failure, must carry
// the JSON content type.
Answer call(Manager& m, std::string method, std::string target) {
  Handler h(m);
  http::Router root;
  h.RegisterRoutes(root.mount("/api/v1"));
  auto handler = root.handler();
  http::ResponseRecorder w;
  auto r = http::newRequest(std::move(method), target);
  handler(w, r);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << target;
  return {w.code(), w.body()};
}

// The platform is detected from proc/version under a temporary root. A WSL2 kernel string yields
// "wsl2" with a 180-second idle timeout instead of 300. Swap threshold 0.3 appears for both
// platforms.
TEST(Handler, StatusOfPlatforms) {
  const struct {
    std::string procVersion, want;
  } cases[] = {
      {"Linux version 6.1.0 (debian-kernel@lists.debian.org)",
       R"({"containers":[],"stats":{"total_freezes":0,"total_thaws":0,"avg_freeze_dur_ms":0,"avg_thaw_dur_ms":0,"current_frozen":0,"current_running":0,"memory_saved_mb":0},"platform":"native-linux","vm_paused":false,"config":{"idle_timeout_seconds":300,"vm_idle_timeout_seconds":0,"enable_vm_pause":false,"swap_threshold":0.3}})"},
      {"Linux version 5.15.153.1-microsoft-standard-WSL2",
       R"({"containers":[],"stats":{"total_freezes":0,"total_thaws":0,"avg_freeze_dur_ms":0,"avg_thaw_dur_ms":0,"current_frozen":0,"current_running":0,"memory_saved_mb":0},"platform":"wsl2","vm_paused":false,"config":{"idle_timeout_seconds":180,"vm_idle_timeout_seconds":0,"enable_vm_pause":false,"swap_threshold":0.3}})"},
  };
  for (const auto& c : cases) {
    tests::kit::TempDir root;
    root.write("proc/version", c.procVersion);
    const std::string platform = DetectPlatform(root.path(), "");
    Manager m(DefaultConfig(platform), platform, root / "sys/fs/cgroup/machine.slice");
    const Answer a = call(m, "GET", "/api/v1/s2z/status");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.want + "\n");
  }
}

TEST(Handler, TrackedStateInStatus) {
  ContainerState s;
  s.Name = "web";
  s.ID = "web";
  s.Status = "frozen";
  // This is 1,800,000,000 s plus 250 ms. The formatted time shows ".25", with trailing zeros
  // dropped. TZ is set to UTC so that the local-time formatting in toJson ends in Z.
  s.FrozenAt = platform::TimePoint(std::chrono::seconds(1'800'000'000) + std::chrono::milliseconds(250));
  // 3 << 20 bytes is 3 MiB, which is why memory_saved_mb reads 3 for this one frozen container.
  s.MemoryRSS = 3 << 20;
  s.FreezeCount = 1;
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // "/nowhere" is fine here because status reads only the in-memory map, never cgroup files.
  Manager m(DefaultConfig("native-linux"), "native-linux", "/nowhere", {s}, {});
  const Answer a = call(m, "GET", "/api/v1/s2z/status");
  EXPECT_EQ(a.body.substr(0, a.body.find(",\"stats\"")),
            R"({"containers":[{"name":"web","id":"web","status":"frozen","frozen_at":"2027-01-15T08:00:00.25Z","last_active":"0001-01-01T00:00:00Z","memory_rss":3145728,"swap_usage":0,"freeze_count":1,"thaw_count":0,"avg_thaw_ms":0}])");
  EXPECT_NE(a.body.find(R"("current_frozen":1,"current_running":0,"memory_saved_mb":3})"), std::string::npos);
}

// Untracked names fail in precheck before any cgroup path is touched, including the case-different
// "Web" and "..". Freeze-all with nothing tracked has no running containers to freeze, so it
// answers 200.
TEST(Handler, UntrackedNamesAndFreezeAll) {
  tests::kit::TempDir root;
  Manager m(DefaultConfig("native-linux"), "native-linux", root.path());
  const struct {
    std::string target;
    int status;
    std::string want;
  } cases[] = {
      {"/api/v1/s2z/freeze/web", 500, R"({"error":{"code":"freeze_failed","message":"container \"web\" not tracked"}})"},
      {"/api/v1/s2z/thaw/Web", 500, R"({"error":{"code":"thaw_failed","message":"container \"Web\" not tracked"}})"},
      {"/api/v1/s2z/freeze/..", 500, R"({"error":{"code":"freeze_failed","message":"container \"..\" not tracked"}})"},
      {"/api/v1/s2z/freeze-all", 200, R"({"action":"all_frozen","success":true})"},
  };
  for (const auto& c : cases) {
    const Answer a = call(m, "POST", c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.want + "\n") << c.target;
  }
  EXPECT_TRUE(root.names().empty());  // nothing was written below the cgroup base
}

TEST(Handler, SuccessRepliesSortTheirKeys) {
  ContainerState s;
  s.Name = "web";
  s.Status = "running";
  // The freeze hook returns an empty Error, so freeze and thaw both succeed without writing files.
  // The memory read under "/nowhere" fails and is simply skipped.
  Manager m(DefaultConfig("native-linux"), "native-linux", "/nowhere", {s},
            {.freeze = [](const std::filesystem::path&, bool) { return platform::Error(); }});
  // Both calls share one manager, so "web" is frozen when the thaw request arrives and the thaw
  // goes ahead.
  EXPECT_EQ(call(m, "POST", "/api/v1/s2z/freeze/web").body, R"({"action":"frozen","name":"web","success":true})" "\n");
  EXPECT_EQ(call(m, "POST", "/api/v1/s2z/thaw/web").body, R"({"action":"thawed","name":"web","success":true})" "\n");
}

}  // namespace
}  // namespace ostrel::s2z
